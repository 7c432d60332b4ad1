#pragma once
// A stand-in for the com service on a loopback port whose behaviour follows a
// script: each accepted connection (one per poll of the data service) is
// answered by the next step - a document, an error status, bytes that are not
// HTTP, silence, or an answer that trickles in slowly - and a step may keep
// the port closed for one poll. The last step repeats. A request for the
// controller's messages (/messages, which the data service makes after every
// good poll) is answered with none and takes no step.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vyr::test {

enum class TComAnswer {
    caDocument,  // 200, application/json, Body (any text: a document, garbage, a wrong shape)
    caStatus500, // 500 Internal Server Error, Body
    caNotHttp,   // Body as raw bytes where the HTTP answer belongs, then close
    caSilent,    // accepted, its request read, never answered; held open until the end
    caTrickle,   // a 200 answer with Body, sent in small pieces spread over Spread
    caClosed     // no connection: after the previous one the port stays closed for
                 // one and a half poll periods (as observed), so one poll finds it closed
};

struct TComStep {
    TComAnswer Answer = TComAnswer::caDocument;
    std::string Body;
    std::chrono::milliseconds Spread{8000}; // caTrickle only
};

class TScriptedComService {
  public:
    // Listens on 127.0.0.1:port at once; throws std::runtime_error when the
    // port cannot be bound. The script must not be empty nor end in caClosed.
    TScriptedComService(std::uint16_t port, std::vector<TComStep> script);
    ~TScriptedComService();
    TScriptedComService(const TScriptedComService&) = delete;
    TScriptedComService& operator=(const TScriptedComService&) = delete;

    // From now on only connections of this process follow the script; any
    // other poller of the port (a service of someone else's) gets a 503.
    void FollowOnly(pid_t pid);

    // Steps begun so far: a connection step begins when its connection is
    // accepted, a caClosed step when the port is closed.
    int StepsBegun() const;
    // True once at least `steps` steps have begun; false when `timeout` passes first.
    bool WaitForStepsBegun(int steps, std::chrono::milliseconds timeout) const;

  private:
    struct TTrickle {
        int Fd = -1;
        std::string Bytes;
        std::size_t Sent = 0;
        std::size_t Piece = 1;
        std::chrono::steady_clock::time_point Next;
    };

    void Listen();
    void Run();
    void Serve(int fd);
    void BeginStep();
    void CloseForOnePoll();
    void ServeTrickles();
    const TComStep& StepAt(int index) const;

    const std::uint16_t FPort;
    const std::vector<TComStep> FScript;
    int FListener = -1;
    int FWake[2] = {-1, -1};
    bool FStopping = false; // guarded by FLock
    std::chrono::steady_clock::time_point FReopenAt;
    std::vector<std::chrono::steady_clock::time_point> FAccepted;
    std::vector<int> FHeld;
    std::vector<TTrickle> FTrickles;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    int FStepsBegun = 0; // guarded by FLock
    pid_t FFollowed = 0; // guarded by FLock; 0: every connection
    std::thread FThread;
};

} // namespace vyr::test
