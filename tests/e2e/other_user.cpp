#include "e2e/other_user.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "e2e/wine.h"

namespace autologin {

namespace fs = std::filesystem;

namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

}  // namespace

std::string other_user_unavailable() {
    if (under_wine()) {
        return "another user's client is shown with the native program";
    }
    if (::geteuid() != 0) {
        return "running programs as another user needs root";
    }
    if (!fs::exists(kSetpriv)) {
        return std::string(kSetpriv) + " not found";
    }
    return "";
}

OtherUserFiles::OtherUserFiles() {
    std::string pattern = (fs::temp_directory_path() / "autologin-other-user.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder_, readable);
    for (const char* file : {AUTOLOGIN_PROGRAM, AUTOLOGIN_CLIENT, AUTOLOGIN_DEV_ROOT_CA}) {
        const fs::path copy = fs::path(folder_) / fs::path(file).filename();
        fs::copy_file(file, copy);
        fs::permissions(copy, readable);
    }
}

OtherUserFiles::~OtherUserFiles() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::vector<std::string> OtherUserFiles::as_other_user(const std::vector<std::string>& command) {
    std::vector<std::string> argv{kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::vector<std::string> OtherUserFiles::client() const {
    return {folder_ + "/autologin-client", "--cacert",
            (fs::path(folder_) / fs::path(AUTOLOGIN_DEV_ROOT_CA).filename()).string()};
}

}  // namespace autologin
