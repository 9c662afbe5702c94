// Files the pages write in pieces (a long image's PNG is megabytes: one call carrying it all
// would hold both sides for most of a second). Each write is known by a number from its
// begin to its finish or cancel, and replaces its target only when finished.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "files/atomic_write.hpp"
#include "framework/result.hpp"

namespace norva::files {

class PieceWrites {
public:
    // Starts a write to path; the number names it in the other calls.
    Result<uint64_t> begin(const std::string& path, const WriteCalls& calls = system_write_calls());
    // Adds a piece given in base64. `offset` is where the piece starts in the file, which must
    // be where the pieces so far end. A failure (a bad piece, one out of order, the disk) ends
    // the write and removes what it wrote.
    Result<void> append(uint64_t id, uint64_t offset, std::string_view data_base64);
    // What a producer hands its bytes to, a part at a time.
    using Sink = std::function<Result<void>(std::string_view)>;
    // Adds what `produce` hands its sink, a part at a time (a file read in pieces never held
    // whole), where the pieces so far end; answers where they end now. A failure ends the
    // write as `append` does.
    Result<uint64_t> append_produced(uint64_t id, uint64_t offset, const std::function<Result<void>(const Sink&)>& produce);
    // Puts the file in place; answers the path it was started with.
    Result<std::string> finish(uint64_t id);
    // Ends the write and removes what it wrote; a write already ended is no error.
    void cancel(uint64_t id);
    // Cancels every write still open (the program is ending).
    void cancel_all();

private:
    struct Open {
        Open(PieceWrite&& w, std::string p) : write(std::move(w)), path(std::move(p)) {}
        std::mutex mutex;
        PieceWrite write;
        std::string path;
    };
    std::shared_ptr<Open> find(uint64_t id);
    std::shared_ptr<Open> take(uint64_t id);

    std::mutex m_mutex;
    std::map<uint64_t, std::shared_ptr<Open>> m_open;
    uint64_t m_next = 1;
};

}  // namespace norva::files
