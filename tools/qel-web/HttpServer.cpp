#include "HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qel {

namespace {

// What one request has gathered between the library's calls.
struct Pending {
    WebApp::Request request;
    bool answered = false;  // refused before its body came
};

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(cls);
    std::string name = key ? key : "";
    for (auto& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    headers.emplace(std::move(name), value ? value : "");
    return MHD_YES;
}

std::string peerOf(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr ||
        info->client_addr->sa_family != AF_INET) {
        return "?";
    }
    sockaddr_in address{};
    std::memcpy(&address, info->client_addr, sizeof address);
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// The library leaves the body out of an answer to HEAD itself.
MHD_Result send(MHD_Connection* connection, const WebApp::Response& answer) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* uploadData, size_t* uploadSize, void** state) {
    auto& app = *static_cast<WebApp*>(cls);
    auto* pending = static_cast<Pending*>(*state);
    if (pending == nullptr) {
        auto fresh = std::make_unique<Pending>();
        fresh->request.method = method;
        fresh->request.path = url;
        fresh->request.peer = peerOf(connection);
        MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader,
                                  &fresh->request.headers);
        const auto length = fresh->request.headers.find("content-length");
        if (length != fresh->request.headers.end() &&
            (length->second.size() > 9 ||
             std::strtoul(length->second.c_str(), nullptr, 10) > WebApp::maxBody)) {
            // Refused before the body is read at all.
            fresh->request.bodyTooLarge = true;
            fresh->answered = true;
            *state = fresh.release();
            return send(connection, app.handle(static_cast<Pending*>(*state)->request));
        }
        *state = fresh.release();
        return MHD_YES;
    }
    if (pending->answered) {
        *uploadSize = 0;
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        auto& request = pending->request;
        if (!request.bodyTooLarge) {
            if (request.body.size() + *uploadSize > WebApp::maxBody) {
                request.bodyTooLarge = true;
                request.body.clear();
            } else {
                request.body.append(uploadData, *uploadSize);
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    return send(connection, app.handle(pending->request));
}

void onCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Pending*>(*state);
    *state = nullptr;
}

}  // namespace

HttpServer::HttpServer(WebApp& app) : app_(app) {
    const auto& config = app_.config();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(config.listenPort));
    if (::inet_pton(AF_INET, config.listenAddress.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + config.listenAddress);
    }
    daemon_ = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
            MHD_USE_ERROR_LOG,
        static_cast<std::uint16_t>(config.listenPort), nullptr, nullptr, onRequest, &app_,
        MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_CONNECTION_LIMIT, maxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, maxPerSender, MHD_OPTION_CONNECTION_TIMEOUT,
        idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(32 * 1024),
        MHD_OPTION_NOTIFY_COMPLETED, onCompleted, nullptr, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        throw std::runtime_error("cannot listen on " + config.listenAddress + ":" +
                                 std::to_string(config.listenPort) + ": " + std::strerror(errno));
    }
    const auto* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info != nullptr ? info->port : config.listenPort;
}

HttpServer::~HttpServer() {
    MHD_stop_daemon(daemon_);
}

}  // namespace qel
