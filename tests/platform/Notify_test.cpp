// What the service tells the service manager: the datagrams it sends to
// $NOTIFY_SOCKET, and that a manager which does not read never holds it up.
#include "platform/service/Notify.h"
#include "platform/core/FileDescriptor.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace vyr {
namespace {

using namespace std::chrono_literals;

// A datagram socket bound to `name` ("@..." abstract), as the manager has one.
TFileDescriptor BindReceiver(const std::string& name) {
    TFileDescriptor fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length), 0) << name;
    return fd;
}

std::string Receive(const TFileDescriptor& fd) {
    char buffer[512];
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<std::size_t>(n));
}

class NotifyTest : public ::testing::Test {
  protected:
    void TearDown() override { ::unsetenv("NOTIFY_SOCKET"); }
};

TEST_F(NotifyTest, MessagesReachThePathOrAbstractSocket) {
    test::TTempFolder folder("vyrmon-notify");
    for (const std::string& name :
         {folder.File("notify").string(), "@vyrmon-notify-test-" + std::to_string(::getpid())}) {
        const TFileDescriptor receiver = BindReceiver(name);
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
        NotifyReady("Listening on\nport 8080");
        EXPECT_EQ(Receive(receiver), "READY=1\nSTATUS=Listening on port 8080") << name;
        NotifyWatchdog();
        EXPECT_EQ(Receive(receiver), "WATCHDOG=1") << name;
        NotifyStopping();
        EXPECT_EQ(Receive(receiver), "STOPPING=1") << name;
    }
}

TEST_F(NotifyTest, NoSocketOrAnUnusableNameDoesNothing) {
    for (const char* name : {"", "relative/path", "@", "/nonexistent/notify"}) {
        ::setenv("NOTIFY_SOCKET", name, 1);
        NotifyStatus("still here"); // returns, raises nothing
    }
    ::unsetenv("NOTIFY_SOCKET");
    NotifyReady("outside a manager");
}

// A manager whose queue is full: every call still returns at once (the
// messages that find no room are dropped). Run in a child process so that a
// call that blocks fails the test instead of hanging it.
TEST_F(NotifyTest, AManagerThatDoesNotReadNeverBlocksTheService) {
    test::TTempFolder folder("vyrmon-notify");
    const std::string name = folder.File("notify").string();
    const TFileDescriptor receiver = BindReceiver(name); // never read
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 5000; ++i) // the kernel queues a few hundred at most
            NotifyWatchdog();
        ::_exit(0);
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the service blocked on a full notification socket";
    EXPECT_EQ(Receive(receiver), "WATCHDOG=1");
}

} // namespace
} // namespace vyr
