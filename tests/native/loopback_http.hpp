// A small HTTP/1.1 server on 127.0.0.1 for download tests. Each route answers with a fixed
// reply; "stall" routes read the request and never answer; "short" routes promise more
// bytes than they send and close; "no_length" routes send no length and close after the body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norva::test {

// One thread accepts connections and hands each to a worker thread of its own, which reads one
// request, sends one reply and closes. Routes may be added or changed while the server runs.
class LoopbackHttp {
public:
    struct Route {
        int status = 200;
        std::string body;
        std::string location;  // for redirects
        bool stall = false;
        bool short_body = false;
        bool no_length = false;  // no Content-Length: the body ends when the connection closes
        std::string content_type;  // sent when not empty
    };

    LoopbackHttp()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Loopback only, and the port is left at zero, so the system picks a free one and tests
        // running side by side do not collide.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        // The port the system picked, read back from the bound socket.
        m_port = ntohs(addr.sin_port);
        // Started last, because the thread uses the listening socket at once.
        m_accept = std::thread([this] { accept_loop(); });
    }
    ~LoopbackHttp()
    {
        // The order matters: the flag ends the loops, and once the accept thread is joined no new
        // worker can appear and nothing polls the listening socket any more, so it can be closed.
        m_stop = true;
        m_accept.join();
        ::close(m_listen);
        // The workers are moved out and joined without the lock. A worker takes the same lock to
        // look up its route, so joining while holding it would deadlock.
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        for (auto& t : workers)
            t.join();
    }

    // "http://127.0.0.1:{port}/"
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // A second reply for the same path replaces the first. The path is matched exactly, query
    // included.
    void route(const std::string& path, Route reply)
    {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(reply);
    }

private:
    void accept_loop()
    {
        while (!m_stop) {
            // Waits at most 50 ms at a time, so that the loop notices m_stop even when nobody
            // connects.
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the headers; a request body is not waited for.
        while (request.find("\r\n\r\n") == std::string::npos && !m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        // For "GET /a HTTP/1.1" the start is 4 and the path "/a". With no space at all, find gives
        // npos, adding 1 wraps it to 0, and an empty request yields an empty path.
        size_t start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        Route reply{404, "not found"};
        {
            // The reply is copied under the lock, so a slow or stalled answer does not block other
            // workers or route().
            std::lock_guard lock(m_mutex);
            if (auto it = m_routes.find(path); it != m_routes.end())
                reply = it->second;
        }
        // Keeps the connection open without a byte until the server is destroyed, so the client
        // has to give up by itself.
        if (reply.stall) {
            while (!m_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::close(fd);
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
        if (!reply.location.empty())
            head += "Location: " + reply.location + "\r\n";
        if (!reply.content_type.empty())
            head += "Content-Type: " + reply.content_type + "\r\n";
        // A short reply with a 10-byte body announces 1010, so the client sees the connection end
        // too early.
        size_t promised = reply.body.size() + (reply.short_body ? 1000 : 0);
        // Without the header the promised size is never sent, so short_body has no effect together
        // with no_length.
        if (!reply.no_length)
            head += "Content-Length: " + std::to_string(promised) + "\r\n";
        head += "\r\n";
        std::string out = head + reply.body;
        (void)!::write(fd, out.data(), out.size());
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    // Guards m_workers and m_routes; m_stop is atomic and read without it.
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::map<std::string, Route> m_routes;
};

}  // namespace norva::test
