#pragma once

#include <chrono>
#include <map>
#include <string>

namespace qel::test {

// One HTTP/1.1 request per connection ("Connection: close"), for tests of
// a server on this machine.
class HttpClient {
public:
    struct Response {
        int status = 0;                              // 0: no answer
        std::map<std::string, std::string> headers;  // names in lower case; the last one counts
        std::string setCookie;                       // every Set-Cookie, joined by "\n"
        std::string body;
    };

    // Sends the request with the extra header lines ("Name: value\r\n"...)
    // and waits for the whole answer. Throws std::runtime_error when the
    // server cannot be reached.
    static Response request(const std::string& address, int port, const std::string& method,
                            const std::string& path, const std::string& headers = "",
                            const std::string& body = "",
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
};

}  // namespace qel::test
