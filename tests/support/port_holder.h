// Listens on ports of the wildcard address, as another program holding them would, so that
// the program under test cannot open them.
#pragma once

#include <string>
#include <vector>

namespace autologin {

class PortHolder {
public:
    // Throws std::runtime_error naming the port when one cannot be held.
    explicit PortHolder(const std::vector<int>& ports);
    ~PortHolder();

    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

private:
    std::vector<int> fds_;
};

// True when nothing listens on any of the ports (checked by holding each for a moment).
bool ports_free(const std::vector<int>& ports, std::string& busy);

}  // namespace autologin
