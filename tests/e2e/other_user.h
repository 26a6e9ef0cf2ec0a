// Programs run as another user of the machine (uid 65534) from a test that runs as root. What
// that user must read (the program, the client, the CA) is copied into a folder that every
// user may read, since the build tree may lie under a folder closed to others.
#pragma once

#include <string>
#include <vector>

namespace autologin {

// Why programs cannot run as another user here (not root, no setpriv, the Windows program),
// or "" when they can.
std::string other_user_unavailable();

class OtherUserFiles {
public:
    OtherUserFiles();   // copies the program, the client and the CA into a fresh folder
    ~OtherUserFiles();  // removes it
    OtherUserFiles(const OtherUserFiles&) = delete;
    OtherUserFiles& operator=(const OtherUserFiles&) = delete;

    // `command` run as the other user.
    static std::vector<std::string> as_other_user(const std::vector<std::string>& command);

    std::string program() const { return folder_ + "/autologin"; }
    // The client's command line with the copied CA; more arguments follow.
    std::vector<std::string> client() const;

private:
    std::string folder_;
};

}  // namespace autologin
