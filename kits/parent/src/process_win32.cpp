#include <windows.h>

#include <stdexcept>

#include "autologin/parent/process.h"

namespace autologin::parent {

namespace {

std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size);
    return result;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

void close_handle(void*& handle) {
    if (handle != kNoPipe && handle != nullptr) {
        CloseHandle(handle);
    }
    handle = kNoPipe;
}

// Only our own, non-inheritable end: the child gets its end through the handle list.
void make_pipe(HANDLE& read_end, HANDLE& write_end) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        throw failure("CreatePipe");
    }
}

HANDLE null_device() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
}

// Our standard error as an inheritable copy (a GUI parent may have none: the null device).
HANDLE error_output(bool discard) {
    HANDLE copy = nullptr;
    const HANDLE ours = GetStdHandle(STD_ERROR_HANDLE);
    if (discard || ours == nullptr || ours == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return null_device();
    }
    return copy;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, ProcessOptions options) {
    if (argv.empty()) {
        throw std::invalid_argument("Process needs a program");
    }
    HANDLE child_in = kNoPipe, child_out = kNoPipe;
    make_pipe(child_in, input_);
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    if (options.capture_output) {
        try {
            make_pipe(output_pipe_, child_out);
        } catch (...) {
            close_handle(child_in);
            close_input();
            throw;
        }
        SetHandleInformation(output_pipe_, HANDLE_FLAG_INHERIT, 0);
    } else {
        child_out = null_device();
    }
    HANDLE child_err = error_output(options.discard_errors);

    // Without this list the child would inherit every inheritable handle of this process,
    // such as another child's pipe ends made by another thread at the same moment, and that
    // child's input would then not end when we close our end.
    HANDLE inherited[] = {child_in, child_out, child_err};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string list_memory(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_in;
    startup.StartupInfo.hStdOutput = child_out;
    startup.StartupInfo.hStdError = child_err;
    startup.lpAttributeList = list;
    bool started = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                   UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                             sizeof inherited, nullptr, nullptr);
    std::wstring command_line;
    for (const std::string& arg : argv) {
        command_line += (command_line.empty() ? L"" : L" ") + quoted(wide(arg));
    }
    PROCESS_INFORMATION info{};
    // No console window for a console program started by a GUI parent.
    started =
        started && CreateProcessW(wide(argv[0]).c_str(), command_line.data(), nullptr, nullptr,
                                  TRUE, CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                  nullptr, &startup.StartupInfo, &info);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    for (HANDLE handle : inherited) {
        CloseHandle(handle);  // the child's ends: its input ends when we close ours
    }
    if (!started) {
        close_input();
        close_handle(output_pipe_);
        SetLastError(error);
        throw failure("cannot start " + argv[0]);
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    output_ = PipeReader(output_pipe_);
}

Process::~Process() {
    if (!exit_code_) {
        kill();
        wait_exit(std::chrono::milliseconds(INFINITE));
    }
    close_input();
    close_handle(output_pipe_);
    CloseHandle(process_);
}

bool Process::write_line(const std::string& text) {
    const std::string data = text + "\n";
    DWORD written = 0;
    return input_ != kNoPipe &&
           WriteFile(input_, data.data(), DWORD(data.size()), &written, nullptr) &&
           written == data.size();
}

void Process::close_input() {
    close_handle(input_);
}

void Process::close_output() {
    close_handle(output_pipe_);
    output_ = PipeReader();
}

void Process::kill() {
    if (!exit_code_) {
        TerminateProcess(process_, 1);
    }
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    DWORD code = 0;
    if (!exit_code_ && WaitForSingleObject(process_, DWORD(timeout.count())) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process_, &code)) {
        exit_code_ = int(code);
    }
    return exit_code_;
}

}  // namespace autologin::parent
