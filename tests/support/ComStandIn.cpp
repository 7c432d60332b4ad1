/*
 * Plays the scripted service on a single thread: Run polls the listener, Serve answers one
 * accepted connection at a time, and ServeTrickles pushes out the slow answers between polls. The
 * number of steps begun doubles as the index of the next step, and tests wait on it through FLock
 * and FChanged. The listener, the held connections and the trickles belong to the server thread
 * and carry no lock, so the destructor joins that thread before it closes them. While the port is
 * closed FListener is -1, and Run opens it again after FReopenAt.
 */
#include "support/ComStandIn.h"

#include "support/Deadline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vyr::test {

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Also sets the pace of Run, which wakes at least every half pause.
constexpr auto TricklePause = 100ms;
constexpr auto RequestReadLimit = 2s;
constexpr auto AnswerWriteLimit = 5s;
// Without two polls seen, a poll period is taken to be ten seconds.
constexpr auto AssumedPollPeriod = 10s;

// The request head (the poller sends no body); gives up at the deadline.
std::string ReadRequestHead(int fd) {
    const auto deadline = TClock::now() + RequestReadLimit;
    std::string head;
    char buffer[2048];
    // Stops at the blank line that ends the head, or at 64 KiB if none comes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            head.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // errno means something only when recv returned -1; 0 is the peer closing its side.
        // Whatever has arrived by then is returned, so a caller may get an incomplete head.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return head;
        pollfd p{fd, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0)
            return head;
    }
    return head;
}

// The data service asks for the controller's messages after every good poll.
bool IsMessagesRequest(const std::string& Head) {
    // The space or question mark ends the path, so a longer name such as /messagesX does not
    // match.
    return Head.starts_with("GET /messages ") || Head.starts_with("GET /messages?");
}

void SendAll(int fd, std::string_view bytes) {
    const auto deadline = TClock::now() + AnswerWriteLimit;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // could end the whole test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return; // the poller gave up; nothing to answer
        // The socket does not block, so a full send buffer is waited out here, within the one
        // deadline for the whole answer.
        pollfd p{fd, POLLOUT, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0)
            return;
    }
}

std::string HttpAnswer(int status, const std::string& reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void CloseAfterAnswer(int fd) {
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// The inode of the loopback socket 127.0.0.1:peerPort -> 127.0.0.1:port, from
// the kernel's table of IPv4 TCP sockets; 0 when there is none.
unsigned long SocketInode(std::uint16_t peerPort, std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column titles
    while (std::getline(table, line)) {
        unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0;
        unsigned long inode = 0;
        // Ports stand in hexadecimal, and the starred fields are skipped without being counted in
        // the 5. For a client on port 40000 talking to 8080 the wanted row has local port 9C40 and
        // remote port 1F90. The accepted end has its own row with the two swapped, which the
        // comparison below rejects.
        if (std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %*X %*s %*s %*s %*u %*u %lu", &localAddress,
                        &localPort, &remoteAddress, &remotePort, &inode) == 5 &&
            localPort == peerPort && remotePort == port)
            return inode;
    }
    return 0;
}

// True when the client end of the accepted connection fd is a descriptor of pid.
bool ConnectionOfProcess(int fd, std::uint16_t port, pid_t pid) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    const unsigned long inode = SocketInode(ntohs(peer.sin_port), port);
    // Either no row was found or the socket no longer belongs to a descriptor; in both cases no
    // process can be matched.
    if (inode == 0)
        return false;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code ec;
    // With an error code the iteration is simply empty when the folder cannot be opened, and the
    // answer is false. A link that vanishes meanwhile reads as an empty path and matches nothing.
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError).string() == wanted)
            return true;
    }
    return false;
}

} // namespace

TScriptedComService::TScriptedComService(std::uint16_t port, std::vector<TComStep> script)
    : FPort(port), FScript(std::move(script)) {
    if (FScript.empty() || FScript.back().Answer == TComAnswer::caClosed)
        throw std::runtime_error("a com stand-in script must end with a connection step");
    // A byte written to this pipe ends the poll in Run at once.
    if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe2 failed");
    Listen();
    if (FListener < 0) {
        ::close(FWake[0]);
        ::close(FWake[1]);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    // Started last, because Run uses the listener and the pipe without checking that they were set
    // up.
    FThread = std::thread([this] { Run(); });
}

TScriptedComService::~TScriptedComService() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
    }
    const char wake = 1;
    // Comes after the flag is set, so the woken thread finds FStopping true and returns.
    [[maybe_unused]] const ssize_t ignored = ::write(FWake[1], &wake, 1);
    FThread.join();
    if (FListener >= 0)
        ::close(FListener);
    for (const int fd : FHeld)
        ::close(fd);
    for (const TTrickle& trickle : FTrickles)
        ::close(trickle.Fd);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

void TScriptedComService::FollowOnly(pid_t pid) {
    std::lock_guard<std::mutex> guard(FLock);
    FFollowed = pid;
}

int TScriptedComService::StepsBegun() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FStepsBegun;
}

bool TScriptedComService::WaitForStepsBegun(int steps, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, timeout, [&] { return FStepsBegun >= steps; });
}

// An index past the end gives the last step: with 3 steps, index 7 yields step 2.
const TComStep& TScriptedComService::StepAt(int index) const {
    return FScript[static_cast<std::size_t>(std::min<int>(index, static_cast<int>(FScript.size()) - 1))];
}

void TScriptedComService::BeginStep() {
    std::lock_guard<std::mutex> guard(FLock);
    ++FStepsBegun;
    FChanged.notify_all();
}

// Loopback only; SO_REUSEADDR so that the port can be taken again at once
// after connections of the previous listener.
void TScriptedComService::Listen() {
    // Non-blocking, so that accept4 cannot hang when a client goes away between poll and accept.
    // On any failure FListener stays -1, which the constructor turns into an exception and Run
    // into another try.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    FListener = fd;
}

void TScriptedComService::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FStopping)
                return;
        }
        if (FListener < 0 && TClock::now() >= FReopenAt)
            Listen(); // retried every pass until the port is free again
        pollfd fds[2] = {{FWake[0], POLLIN, 0}, {FListener, POLLIN, 0}};
        const nfds_t count = FListener >= 0 ? 2 : 1;
        // Waits 50 ms at most, so trickles and the reopening of the port are looked after even
        // when nobody connects.
        const int ready = ::poll(fds, count, static_cast<int>(TricklePause.count() / 2));
        if (ready > 0 && count == 2 && (fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0)
                Serve(fd);
        }
        ServeTrickles();
    }
}

void TScriptedComService::Serve(int fd) {
    pid_t followed = 0;
    {
        std::lock_guard<std::mutex> guard(FLock);
        followed = FFollowed;
    }
    if (followed != 0 && !ConnectionOfProcess(fd, FPort, followed)) {
        // The request is read although its content does not matter: closing a socket with unread
        // input can reset the connection and lose the answer.
        ReadRequestHead(fd);
        SendAll(fd, HttpAnswer(503, "Service Unavailable", ""));
        CloseAfterAnswer(fd);
        return;
    }
    if (IsMessagesRequest(ReadRequestHead(fd))) {
        SendAll(fd, HttpAnswer(200, "OK", R"({"Messages":[]})"));
        CloseAfterAnswer(fd);
        return;
    }
    // Reading the count and raising it take the lock separately. That is enough because steps are
    // begun on this thread alone once it runs.
    const int index = StepsBegun();
    const TComStep& step = StepAt(index);
    FAccepted.push_back(TClock::now());
    BeginStep();
    switch (step.Answer) {
    case TComAnswer::caSilent:
        // Kept open without an answer; the destructor closes it.
        FHeld.push_back(fd);
        break;
    case TComAnswer::caTrickle: {
        TTrickle trickle;
        trickle.Fd = fd;
        trickle.Bytes = HttpAnswer(200, "OK", step.Body);
        // One piece per pause: 8000 ms make 80 pieces, so an answer of 400 bytes goes out 5 bytes
        // at a time. The lower bounds of 1 prevent a division by zero and a piece without bytes.
        // Sizes round down, so the answer may take more pieces than planned.
        const auto pieces = std::max<long long>(1, step.Spread / TricklePause);
        trickle.Piece = std::max<std::size_t>(1, trickle.Bytes.size() / static_cast<std::size_t>(pieces));
        // Due at once: Run calls ServeTrickles right after Serve, which sends the first piece.
        trickle.Next = TClock::now();
        FTrickles.push_back(std::move(trickle));
        break;
    }
    case TComAnswer::caDocument:
        SendAll(fd, HttpAnswer(200, "OK", step.Body));
        CloseAfterAnswer(fd);
        break;
    case TComAnswer::caStatus500:
        SendAll(fd, HttpAnswer(500, "Internal Server Error", step.Body));
        CloseAfterAnswer(fd);
        break;
    case TComAnswer::caNotHttp:
        SendAll(fd, step.Body);
        CloseAfterAnswer(fd);
        break;
    case TComAnswer::caClosed:
        ::close(fd); // never reached: a closed step is skipped below
        break;
    }
    // A closed step has no connection to start it, so it begins here, directly after the step
    // before it. Closing the listener leaves connections already accepted untouched, trickles
    // included.
    if (index + 1 < static_cast<int>(FScript.size()) && StepAt(index + 1).Answer == TComAnswer::caClosed)
        CloseForOnePoll();
}

// Closed from now until one and a half poll periods after the last accepted
// connection: the next poll finds the port closed, the one after it open.
void TScriptedComService::CloseForOnePoll() {
    ::close(FListener);
    FListener = -1;
    // With connections accepted at 0 s and 10 s the period is 10 s and the port reopens at 25 s: a
    // poll at 20 s is refused, one at 30 s gets through.
    const auto period = FAccepted.size() >= 2
                            ? FAccepted[FAccepted.size() - 1] - FAccepted[FAccepted.size() - 2]
                            : TClock::duration(AssumedPollPeriod);
    FReopenAt = FAccepted.back() + period + period / 2;
    BeginStep();
}

void TScriptedComService::ServeTrickles() {
    const auto now = TClock::now();
    for (TTrickle& trickle : FTrickles) {
        if (trickle.Fd < 0 || now < trickle.Next)
            continue;
        // The last piece may be shorter. Sent advances by what send really took, so a partial or
        // refused send is continued after the next pause.
        const std::size_t size = std::min(trickle.Piece, trickle.Bytes.size() - trickle.Sent);
        const ssize_t n = ::send(trickle.Fd, trickle.Bytes.data() + trickle.Sent, size, MSG_NOSIGNAL);
        if (n > 0)
            trickle.Sent += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || trickle.Sent == trickle.Bytes.size()) {
            CloseAfterAnswer(trickle.Fd);
            trickle.Fd = -1;
        }
        trickle.Next = now + TricklePause;
    }
    // Finished entries are only marked inside the loop, since erasing there would upset the
    // iteration.
    std::erase_if(FTrickles, [](const TTrickle& trickle) { return trickle.Fd < 0; });
}

} // namespace vyr::test
