#include "platform/fd.hpp"

namespace velto::platform {

int write_all(int fd, std::string_view data, std::optional<off_t> at) {
    while (!data.empty()) {
        const ssize_t n = at ? ::pwrite(fd, data.data(), data.size(), *at)
                             : ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        if (at)
            *at += n;
    }
    return 0;
}

}  // namespace velto::platform
