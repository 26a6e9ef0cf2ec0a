#include "tools/runner/proc_sampler.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace autologin::proc {

namespace {

std::string path_of(pid_t pid) {
    return "/proc/" + std::to_string(pid);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> task_dirs(pid_t pid) {
    std::vector<std::string> dirs;
    std::error_code error;
    std::filesystem::directory_iterator tasks(path_of(pid) + "/task", error);
    for (; !error && tasks != std::filesystem::directory_iterator(); tasks.increment(error)) {
        dirs.push_back(tasks->path().string());
    }
    return dirs;
}

// The number after "name:" at the start of a line of a /proc status file; -1 if none.
long status_field(const std::string& status, const std::string& name) {
    const std::string key = name + ":";
    for (std::size_t at = status.find(key); at != std::string::npos;
         at = status.find(key, at + 1)) {
        if (at == 0 || status[at - 1] == '\n') {
            std::istringstream field(status.substr(at + key.size()));
            long value = -1;
            field >> value;
            return field ? value : -1;
        }
    }
    return -1;
}

// The fields of a stat file after the command name, which may hold blanks and parentheses:
// state, ppid, ... (state is field 3 of proc(5)); empty when unreadable.
std::string stat_fields(const std::string& path) {
    const std::string stat = read_file(path);
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 > stat.size() ? "" : stat.substr(close + 2);
}

}  // namespace

int open_fds(pid_t pid, int below) {
    std::error_code error;
    std::filesystem::directory_iterator entries(path_of(pid) + "/fd", error);
    if (error) {
        return -1;
    }
    int count = 0;
    while (entries != std::filesystem::directory_iterator()) {
        if (below < 0 || std::stoi(entries->path().filename().string()) < below) {
            ++count;
        }
        entries.increment(error);
        if (error) {
            return -1;
        }
    }
    return count;
}

long rss_kib(pid_t pid) {
    return status_field(read_file(path_of(pid) + "/status"), "VmRSS");
}

long rss_anon_kib(pid_t pid) {
    return status_field(read_file(path_of(pid) + "/status"), "RssAnon");
}

long rss_file_kib(pid_t pid) {
    return status_field(read_file(path_of(pid) + "/status"), "RssFile");
}

double cpu_seconds(pid_t pid) {
    // utime and stime are fields 14 and 15 of proc(5).
    std::istringstream fields(stat_fields(path_of(pid) + "/stat"));
    std::string skipped;
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    if (!fields) {
        return -1;
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double run_seconds(pid_t pid) {
    long long nanoseconds = 0;
    for (const std::string& dir : task_dirs(pid)) {
        std::ifstream schedstat(dir + "/schedstat");
        long long on_cpu = 0;
        if (schedstat >> on_cpu) {
            nanoseconds += on_cpu;
        }
    }
    return static_cast<double>(nanoseconds) / 1e9;
}

long context_switches(pid_t pid) {
    long total = 0;
    for (const std::string& dir : task_dirs(pid)) {
        const std::string status = read_file(dir + "/status");
        const long voluntary = status_field(status, "voluntary_ctxt_switches");
        const long involuntary = status_field(status, "nonvoluntary_ctxt_switches");
        if (voluntary >= 0 && involuntary >= 0) {
            total += voluntary + involuntary;
        }
    }
    return total;
}

std::vector<pid_t> child_pids(pid_t pid) {
    std::istringstream ids(read_file(path_of(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    for (pid_t child = 0; ids >> child;) {
        children.push_back(child);
    }
    return children;
}

char thread_state(pid_t pid, pid_t tid) {
    const std::string fields = stat_fields(path_of(pid) + "/task/" + std::to_string(tid) + "/stat");
    return fields.empty() ? '?' : fields[0];
}

int unread_bytes(pid_t pid, int fd) {
    // Reopening the process's end through /proc reaches the same pipe; this end is never read
    // from, so nothing is taken away from the process.
    const std::string path = path_of(pid) + "/fd/" + std::to_string(fd);
    const int ours = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (ours < 0) {
        return -1;
    }
    int unread = -1;
    if (ioctl(ours, FIONREAD, &unread) != 0) {
        unread = -1;
    }
    close(ours);
    return unread;
}

Sample sample(pid_t pid) {
    return {open_fds(pid), rss_kib(pid), run_seconds(pid)};
}

}  // namespace autologin::proc
