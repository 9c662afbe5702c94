// A machine with the folders of an older installation under one temporary folder: the six
// install-path variables point into it, and the fake registry holds the uninstall record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform_fakes.hpp"
#include "temp_dir.hpp"

namespace norva::test {

inline constexpr const char* machine_uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct LegacyMachine {
    TempDir root;
    FakePlatform fakes;
    platform::Platform& bundle = fakes.bundle;

    std::string local = root / "Local";
    std::string roaming = root / "Roaming";
    std::string home = root / "home";
    std::string program_files = root / "Program Files";
    std::string program_data = root / "ProgramData";
    std::string public_dir = root / "Public";
    std::string temp = root / "tmp";

    // The paths as the detection forms them.
    std::string machine_dir = program_files + "/Norva";
    std::string machine_start = program_data + "/Microsoft/Windows/Start Menu/Programs/Norva.lnk";
    std::string machine_desktop = public_dir + "/Desktop/Norva.lnk";
    std::string user_dir = local + "/Norva";
    std::string user_start = roaming + "/Microsoft/Windows/Start Menu/Programs/Norva.lnk";
    std::string user_desktop = home + "/Desktop/Norva.lnk";

    LegacyMachine()
    {
        auto& vars = fakes.env.vars;
        vars = {{"LOCALAPPDATA", local}, {"APPDATA", roaming},     {"USERPROFILE", home}, {"HOME", home},
                {"ProgramFiles", program_files}, {"ProgramData", program_data}, {"PUBLIC", public_dir}};
        for (const auto& folder : {local, roaming, home, program_files, program_data, public_dir, temp})
            std::filesystem::create_directories(folder);
        fakes.process.temp = temp;
        fakes.process.process_id = 77;
        // A portable copy of its own by default.
        fakes.process.exe = root.write("portable/norva", "elf");
    }

    std::string file(const std::string& path, std::string_view bytes = "x") const
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A program folder holding Norva.exe.
    std::string copy_in(const std::string& folder) const
    {
        file(folder + "/Norva.exe", "exe");
        return folder;
    }
    void machine_shortcuts() const
    {
        file(machine_start);
        file(machine_desktop);
    }
    void user_leftovers() const
    {
        copy_in(user_dir);
        file(user_dir + "/data/settings.json");
        file(user_start);
        file(user_desktop);
    }
    // The machine-wide uninstall record "Norva" (under `key`), with an install folder when given.
    void record(const std::optional<std::string>& location, const std::string& key = "Norva")
    {
        const std::string path = std::string(machine_uninstall) + "\\" + key;
        (void)fakes.registry.create_key(platform::Hive::LocalMachine, path);
        (void)fakes.registry.set_value(platform::Hive::LocalMachine, path, "DisplayName", platform::RegValue::sz("Norva"));
        if (location)
            (void)fakes.registry.set_value(platform::Hive::LocalMachine, path, "InstallLocation",
                                           platform::RegValue::sz(*location));
    }
    void key(platform::Hive hive, const std::string& path) { (void)fakes.registry.create_key(hive, path); }
    bool has_key(platform::Hive hive, const std::string& path) { return fakes.registry.open_key(hive, path).ok(); }
    // Runs the program from this folder (as "Norva.exe" unless told otherwise).
    void run_from(const std::string& folder, const std::string& name = "Norva.exe")
    {
        fakes.process.exe = file(folder + "/" + name, "exe");
    }
};

inline bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace norva::test
