#include "proc_stats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace autologin::perf {

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> task_dirs(pid_t pid) {
    std::vector<std::string> dirs;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        dirs.push_back(entry.path().string());
    }
    return dirs;
}

// The number after "name:" at the start of a line of a /proc status file; -1 if none.
long status_field(const std::string& status, const std::string& name) {
    std::string key = name;
    key.push_back(':');
    for (std::size_t at = status.find(key); at != std::string::npos;
         at = status.find(key, at + 1)) {
        if (at == 0 || status[at - 1] == '\n')
            return std::stol(status.substr(at + key.size()));
    }
    return -1;
}

}  // namespace

double cpu_seconds(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double run_seconds(pid_t pid) {
    double total = 0;
    for (const std::string& dir : task_dirs(pid)) {
        std::istringstream fields(read_file(dir + "/schedstat"));
        unsigned long long ns = 0;
        if (fields >> ns)
            total += static_cast<double>(ns) * 1e-9;
    }
    return total;
}

long context_switches(pid_t pid) {
    long total = 0;
    for (const std::string& dir : task_dirs(pid)) {
        const std::string status = read_file(dir + "/status");
        const long voluntary = status_field(status, "voluntary_ctxt_switches");
        const long involuntary = status_field(status, "nonvoluntary_ctxt_switches");
        if (voluntary >= 0 && involuntary >= 0)
            total += voluntary + involuntary;
    }
    return total;
}

long rss_kib(pid_t pid) {
    return status_field(read_file("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
}

long rss_anon_kib(pid_t pid) {
    return status_field(read_file("/proc/" + std::to_string(pid) + "/status"), "RssAnon");
}

std::vector<pid_t> child_pids(pid_t pid) {
    const std::string p = std::to_string(pid);
    std::istringstream ids(read_file("/proc/" + p + "/task/" + p + "/children"));
    std::vector<pid_t> children;
    for (pid_t child = 0; ids >> child;) {
        children.push_back(child);
    }
    return children;
}

}  // namespace autologin::perf
