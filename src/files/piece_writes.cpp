#include "files/piece_writes.hpp"

#include <fmt/format.h>

#include "files/base64.hpp"

namespace norva::files {

namespace {

Error no_write(uint64_t id) { return fail(fmt::format("保存失败: 写入 {} 不存在或已结束", id)); }

Error save_failed(const Error& error) { return fail(fmt::format("保存失败: {}", error.message)); }

}  // namespace

Result<uint64_t> PieceWrites::begin(const std::string& path, const WriteCalls& calls)
{
    auto write = PieceWrite::begin(path, calls);
    if (!write)
        return save_failed(std::move(write).take_error());
    auto open = std::make_shared<Open>(std::move(write).value(), path);
    std::lock_guard lock(m_mutex);
    const uint64_t id = m_next++;
    m_open.emplace(id, std::move(open));
    return id;
}

std::shared_ptr<PieceWrites::Open> PieceWrites::find(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(id);
    return it == m_open.end() ? nullptr : it->second;
}

std::shared_ptr<PieceWrites::Open> PieceWrites::take(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(id);
    if (it == m_open.end())
        return nullptr;
    auto open = std::move(it->second);
    m_open.erase(it);
    return open;
}

Result<void> PieceWrites::append(uint64_t id, uint64_t offset, std::string_view data_base64)
{
    auto appended = append_produced(id, offset, [&](const Sink& sink) -> Result<void> {
        auto bytes = base64_decode_strict(data_base64);
        if (!bytes)
            return fail(fmt::format("base64 解码失败: {}", bytes.error()));
        return sink(*bytes);
    });
    if (!appended)
        return std::move(appended).take_error();
    return {};
}

Result<uint64_t> PieceWrites::append_produced(uint64_t id, uint64_t offset, const std::function<Result<void>(const Sink&)>& produce)
{
    auto open = find(id);
    if (!open)
        return no_write(id);
    std::lock_guard lock(open->mutex);
    if (!open->write.is_open())
        return no_write(id);
    auto ended = [&](Error error) {
        open->write.abandon();
        take(id);
        return error;
    };
    if (offset != open->write.size())
        return ended(fail(fmt::format("保存失败: 写入顺序错误（应从第 {} 字节起，收到第 {} 字节起）", open->write.size(), offset)));
    Result<void> written = produce([&](std::string_view part) -> Result<void> {
        if (auto appended = open->write.append(part); !appended)
            return save_failed(std::move(appended).take_error());
        return {};
    });
    if (!written)
        return ended(std::move(written).take_error());
    return open->write.size();
}

Result<std::string> PieceWrites::finish(uint64_t id)
{
    auto open = take(id);
    if (!open)
        return no_write(id);
    std::lock_guard lock(open->mutex);
    if (!open->write.is_open())
        return no_write(id);
    if (auto committed = open->write.commit(); !committed)
        return save_failed(std::move(committed).take_error());
    return open->path;
}

void PieceWrites::cancel(uint64_t id)
{
    if (auto open = take(id)) {
        std::lock_guard lock(open->mutex);
        open->write.abandon();
    }
}

void PieceWrites::cancel_all()
{
    std::map<uint64_t, std::shared_ptr<Open>> open;
    {
        std::lock_guard lock(m_mutex);
        open.swap(m_open);
    }
    for (auto& [id, write] : open) {
        std::lock_guard lock(write->mutex);
        write->write.abandon();
    }
}

}  // namespace norva::files
