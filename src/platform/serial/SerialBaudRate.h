#pragma once
// Arbitrary line speeds through termios2/BOTHER. Kept apart from <termios.h>,
// whose definitions clash with the kernel's <asm/termbits.h>.
namespace vyr {

// Sets input and output speed of an open tty to `baud` bits per second.
// Returns false with errno set when the driver refuses.
bool SetCustomBaudRate(int fd, unsigned baud);

} // namespace vyr
