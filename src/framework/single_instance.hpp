// One running copy per user. The first process holds a lock file and listens on a Unix
// socket; a later process sends it its working directory and arguments and exits.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::fw {

inline constexpr uint32_t second_launch_data_id = 1542;

struct SecondLaunch {
    std::string cwd;
    std::vector<std::string> args;  // program path first
};

// Message framing: the data identifier (4 bytes, little-endian), then the working directory
// and every argument, each followed by one NUL byte. NUL cannot occur inside a path or an
// argument, while "|" can.
std::string encode_second_launch(const SecondLaunch& launch);
// nullopt for another data identifier or a short message; invalid UTF-8 is replaced.
std::optional<SecondLaunch> decode_second_launch(std::string_view message);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view text);

class SingleInstance {
public:
    using Callback = std::function<void(SecondLaunch)>;

    // Names are the identifier followed by "-sim" (lock), "-siw" (socket).
    explicit SingleInstance(std::string identifier);
    ~SingleInstance();

    enum class Outcome { First, Forwarded, Independent };
    // Takes the lock (first process) or forwards `launch` to the holder.
    Outcome acquire_or_forward(const SecondLaunch& launch);

    // First process only: accept second launches on the GLib main loop.
    void listen(Callback callback);

    std::string lock_path() const;
    std::string socket_path() const;

private:
    struct Client;
    void read_client(int fd);
    void finish_client(Client* client, bool complete);

    std::string m_identifier;
    std::string m_dir;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    unsigned m_source = 0;
    Callback m_callback;
    std::vector<std::unique_ptr<Client>> m_clients;
};

}  // namespace norva::fw
