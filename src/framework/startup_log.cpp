#include "framework/startup_log.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace norva::fw {

namespace {

std::mutex log_mutex;
std::FILE* log_file = nullptr;

double clock_ms(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void write_line(double at_ms, std::string_view step)
{
    std::fprintf(log_file, "%.3f %.*s\n", at_ms, static_cast<int>(step.size()), step.data());
    std::fflush(log_file);
}

// The process's start on the monotonic clock: the kernel gives it in clock ticks since boot
// (field 22 of /proc/self/stat, on the clock that counts suspended time too).
double process_start_ms()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold spaces and parentheses: fields are counted after its last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            ticks = std::stoull(field);
            break;
        }
    }
    long per_second = sysconf(_SC_CLK_TCK);
    if (ticks == 0 || per_second <= 0)
        return -1;
    const double since_start = clock_ms(CLOCK_BOOTTIME) - static_cast<double>(ticks) * 1000.0 / static_cast<double>(per_second);
    return clock_ms(CLOCK_MONOTONIC) - since_start;
}

}  // namespace

void open_startup_log(const std::string& path)
{
    std::lock_guard lock(log_mutex);
    if (log_file)
        return;
    log_file = std::fopen(path.c_str(), "a");
    if (!log_file) {
        std::fprintf(stderr, "norva: the start-up log %s cannot be opened\n", path.c_str());
        return;
    }
    if (double started = process_start_ms(); started >= 0)
        write_line(started, "process started");
}

void mark_startup(std::string_view step)
{
    std::lock_guard lock(log_mutex);
    if (log_file)
        write_line(clock_ms(CLOCK_MONOTONIC), step);
}

}  // namespace norva::fw
