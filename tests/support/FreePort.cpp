/*
 * Binds a short-lived TCP socket to port 0 on loopback, reads back the port the system picked and
 * closes the socket before returning the number.
 */
#include "support/FreePort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vyr::test {

std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Saved before close, which may overwrite errno, so the exception names the bind or
    // getsockname failure.
    const int error = errno;
    ::close(fd);
    if (!bound)
        throw std::runtime_error(std::string("no free loopback port: ") + std::strerror(error));
    return ntohs(address.sin_port);
}

} // namespace vyr::test
