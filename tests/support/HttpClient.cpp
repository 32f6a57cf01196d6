#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "UniqueFd.h"

namespace qel::test {

HttpClient::Response HttpClient::request(const std::string& address, int port,
                                         const std::string& method, const std::string& path,
                                         const std::string& headers, const std::string& body,
                                         std::chrono::milliseconds timeout) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (!fd.isValid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        throw std::runtime_error("cannot connect to " + address + ":" + std::to_string(port) +
                                 ": " + std::strerror(errno));
    }
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + address + ":" +
                       std::to_string(port) + "\r\nConnection: close\r\n" + headers;
    if (!body.empty() || method == "POST") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n" + body;
    // A server may answer and close before it has read a refused body.
    ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);

    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd entry{fd.get(), POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buffer[16384];
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(got));
    }

    Response response;
    const auto headEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) {
        return response;
    }
    response.status = std::stoi(raw.substr(9, 3));
    std::size_t at = raw.find("\r\n") + 2;
    while (at < headEnd) {
        const auto end = raw.find("\r\n", at);
        const std::string line = raw.substr(at, end - at);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::string value =
            colon == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', colon + 1));
        if (name == "set-cookie") {
            response.setCookie += (response.setCookie.empty() ? "" : "\n") + value;
        }
        response.headers[name] = value;
        at = end + 2;
    }
    response.body = raw.substr(headEnd + 4);
    const auto chunked = response.headers.find("transfer-encoding");
    if (chunked != response.headers.end() && chunked->second == "chunked") {
        std::string plain;
        std::size_t pos = 0;
        for (;;) {
            const auto lineEnd = response.body.find("\r\n", pos);
            if (lineEnd == std::string::npos) {
                break;
            }
            const auto size = std::stoul(response.body.substr(pos, lineEnd - pos), nullptr, 16);
            if (size == 0) {
                break;
            }
            plain += response.body.substr(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
        response.body = plain;
    }
    return response;
}

}  // namespace qel::test
