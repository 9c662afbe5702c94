/*
 * Decides at start-up whether this process is the first one or hands its launch to the one already
 * running. acquire_or_forward tries a file lock: the winner binds a Unix socket, and a loser
 * connects to it, sends one encoded message and closes. listen hooks the socket into the GLib main
 * loop, where a connection from the same user passes to read_client, gathers bytes until end of
 * stream and ends in finish_client, which decodes them and calls the callback. acquire_or_forward
 * must run before listen, which needs the descriptor it opens.
 */
#include "framework/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace norva::fw {

std::string sanitize_utf8(std::string_view text)
{
    // The length is passed because a string_view need not end in NUL. The result is a new GLib
    // allocation, so it is copied and then freed.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string encode_second_launch(const SecondLaunch& launch)
{
    std::string out(4, '\0');
    // Shifting makes the byte order the same on every machine: 1542 is 0x0606, so the message
    // starts with the bytes 6, 6, 0, 0.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((second_launch_data_id >> (8 * i)) & 0xff);
    out += launch.cwd;
    out += '\0';
    for (const auto& arg : launch.args) {
        out += arg;
        out += '\0';
    }
    return out;
}

std::optional<SecondLaunch> decode_second_launch(std::string_view message)
{
    if (message.size() < 4)
        return std::nullopt;
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i)
        id |= static_cast<uint32_t>(static_cast<unsigned char>(message[i])) << (8 * i);
    if (id != second_launch_data_id)
        return std::nullopt;
    message.remove_prefix(4);
    std::vector<std::string> fields;
    while (!message.empty()) {
        auto end = message.find('\0');
        // A last field without its NUL is still taken whole; the min below then keeps
        // remove_prefix from running past the end.
        if (end == std::string_view::npos)
            end = message.size();
        fields.push_back(sanitize_utf8(message.substr(0, end)));
        message.remove_prefix(std::min(message.size(), end + 1));
    }
    SecondLaunch launch;
    if (!fields.empty()) {
        launch.cwd = std::move(fields.front());
        launch.args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
    }
    return launch;
}

namespace {

std::string runtime_dir()
{
    if (const char* dir = g_getenv("XDG_RUNTIME_DIR"); dir && *dir && g_file_test(dir, G_FILE_TEST_IS_DIR))
        return dir;
    std::string fallback = std::string(g_get_tmp_dir()) + "/norva-" + std::to_string(getuid());
    ::mkdir(fallback.c_str(), 0700);
    return fallback;
}

}  // namespace

SingleInstance::SingleInstance(std::string identifier) : m_identifier(std::move(identifier)), m_dir(runtime_dir()) {}

SingleInstance::~SingleInstance()
{
    // Clients go first, since their sources hold raw pointers to them. The lock is released last:
    // were it dropped before the unlink, a new first process could bind its socket and have it
    // deleted here. A process that forwarded has no listening descriptor and so leaves the
    // holder's socket alone.
    m_clients.clear();
    if (m_source)
        g_source_remove(m_source);
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(socket_path().c_str());
    }
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

std::string SingleInstance::lock_path() const { return m_dir + "/" + m_identifier + "-sim.lock"; }
std::string SingleInstance::socket_path() const { return m_dir + "/" + m_identifier + "-siw.sock"; }

SingleInstance::Outcome SingleInstance::acquire_or_forward(const SecondLaunch& launch)
{
    m_lock_fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The kernel drops the lock once the holder's descriptor is closed, even by a crash, so
    // whoever gets it may treat an existing socket file as a leftover; bind would fail while that
    // file is there.
    if (m_lock_fd >= 0 && ::flock(m_lock_fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlink(socket_path().c_str());
        m_listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = socket_path();
        if (m_listen_fd >= 0 && path.size() < sizeof addr.sun_path) {
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
                || ::listen(m_listen_fd, 8) != 0) {
                ::close(m_listen_fd);
                // The process still counts as the first, but listen then returns at once and later
                // launches cannot reach it.
                m_listen_fd = -1;
            }
        }
        return Outcome::First;
    }
    if (m_lock_fd >= 0) {
        ::close(m_lock_fd);
        m_lock_fd = -1;
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket_path();
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return Outcome::Independent;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return Outcome::Independent;
    }
    std::string message = encode_second_launch(launch);
    size_t sent = 0;
    while (sent < message.size()) {
        // A first instance that refuses the message closes the connection: that is a failed
        // hand-over, not a reason for SIGPIPE to end this process.
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::close(fd);
    // Forwarded means the kernel took every byte, not that the first instance has acted on them.
    return sent == message.size() ? Outcome::Forwarded : Outcome::Independent;
}

// One second launch being read. The main loop takes its bytes as they arrive, so a client
// that is slow or sends nothing never holds up the program; it is dropped after a time.
struct SingleInstance::Client {
    SingleInstance* owner = nullptr;
    int fd = -1;
    guint watch = 0;
    guint timer = 0;
    std::string message;

    ~Client()
    {
        // An id of 0 means no source; callbacks that remove themselves set it to 0 first, so a
        // source is not removed twice.
        if (watch)
            g_source_remove(watch);
        if (timer)
            g_source_remove(timer);
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

constexpr size_t max_message = 1u << 20;
constexpr guint client_limit_ms = 2000;

}  // namespace

void SingleInstance::listen(Callback callback)
{
    if (m_listen_fd < 0)
        return;
    m_callback = std::move(callback);
    m_source = g_unix_fd_add(
        m_listen_fd, G_IO_IN,
        [](int fd, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<SingleInstance*>(data);
            // Non-blocking mode is what lets the read loop stop at EAGAIN instead of stalling the
            // main loop. One connection is taken per call; GLib calls again while others wait.
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0)
                return G_SOURCE_CONTINUE;
            // Only this user's processes may hand us a command line.
            ucred peer{};
            socklen_t length = sizeof peer;
            if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
                ::close(client);
                return G_SOURCE_CONTINUE;
            }
            self->read_client(client);
            return G_SOURCE_CONTINUE;
        },
        this);
}

void SingleInstance::read_client(int fd)
{
    auto client = std::make_unique<Client>();
    Client* raw = client.get();
    raw->owner = this;
    raw->fd = fd;
    raw->watch = g_unix_fd_add(
        fd, G_IO_IN,
        [](int fd, GIOCondition, gpointer data) -> gboolean {
            auto* client = static_cast<Client*>(data);
            char buffer[4096];
            for (;;) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    client->message.append(buffer, static_cast<size_t>(n));
                    // Exactly 1048576 bytes still pass; one more falls through and drops the
                    // client with complete false, as n is above 0.
                    if (client->message.size() <= max_message)
                        continue;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    return G_SOURCE_CONTINUE;
                } else if (n < 0 && errno == EINTR) {
                    continue;
                }
                // End of the message (n == 0), an error, or too much: this client is done.
                client->watch = 0;
                client->owner->finish_client(client, n == 0);
                return G_SOURCE_REMOVE;
            }
        },
        raw);
    raw->timer = g_timeout_add(
        client_limit_ms,
        [](gpointer data) -> gboolean {
            auto* client = static_cast<Client*>(data);
            client->timer = 0;
            client->owner->finish_client(client, false);
            return G_SOURCE_REMOVE;
        },
        raw);
    m_clients.push_back(std::move(client));
}

void SingleInstance::finish_client(Client* client, bool complete)
{
    // The text is moved out before the erase destroys the client, which also closes its descriptor
    // and removes whichever source is still set. The callback comes after that, and callers must
    // not touch the client again.
    std::string message;
    if (complete)
        message = std::move(client->message);
    std::erase_if(m_clients, [client](const std::unique_ptr<Client>& c) { return c.get() == client; });
    if (complete) {
        if (auto launch = decode_second_launch(message); launch && m_callback)
            m_callback(std::move(*launch));
    }
}

}  // namespace norva::fw
