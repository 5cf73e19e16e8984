// A one-file HTTP server for the network tests: the core's user-mode network maps the NAT's
// host address (10.2.0.2) to this machine's loopback, where the test serves the guest.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace itest {

// Listens on 127.0.0.1 (a free port) and answers every request with `body`.
class HttpServer {
public:
    // The zeroed address asks for port 0, so the system picks a free port and getsockname reads it
    // back. If any step fails, port() stays 0 and no thread starts; callers must check for that.
    explicit HttpServer(std::string body) : body_(std::move(body))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) || listen(fd_, 4) ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len))
            return;
        port_ = ntohs(a.sin_port);
        // Started last, so serve() sees fd_ already set.
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpServer()
    {
        // The order matters: set the flag, wait for the thread, and only then close the socket it
        // polls.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }
    int requests() const { return requests_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 100 ms limit lets an idle loop notice stop_.
            if (poll(&p, 1, 100) <= 0)
                continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            // A stalled client ends its recv or send after 5 seconds instead of blocking the join
            // for good.
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            std::string head;
            char buf[512];
            // Reads up to the blank line that ends the headers, or about 4 KB; the request's
            // content is not examined.
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096) {
                const ssize_t n = recv(c, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                head.append(buf, size_t(n));
            }
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                      std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            // send may take only part of the reply, so at tracks progress. MSG_NOSIGNAL turns a
            // closed peer into an error instead of SIGPIPE.
            for (size_t at = 0; at < reply.size() && !stop_;) {
                const ssize_t n = send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            close(c);
            requests_++;
        }
    }

    std::string body_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace itest
