// One poll of the com service against a stand-in server on loopback.
#include "datasvc/poll/uGetDataFromComSvc.h"
#include "platform/net/HttpServer.h"
#include "platform/core/MainThread.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;

// A stand-in com service that answers every request alike.
class TStandIn {
  public:
    // The handler keeps its own copies of status and body, because the server calls it long after
    // the constructor's arguments are gone.
    TStandIn(int status, std::string body)
        : FServer([this, status, body](const THttpRequest& request, THttpResponse& response) {
              std::lock_guard<std::mutex> guard(FLock);
              ++FRequests;
              FLastTarget = request.Target;
              response.Status = status;
              response.ContentType = "application/json";
              response.Body = body;
          }) {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide;
        // Port() tells which one it was.
        FServer.Start(0);
    }
    int32_t Port() const { return FServer.Port(); }
    int Requests() const { return FRequests.load(); }
    std::string LastTarget() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FLastTarget;
    }

  private:
    // Guards FLastTarget, which the server's handler writes while a test may read it. It is
    // mutable so that the const LastTarget() can take it.
    mutable std::mutex FLock;
    std::atomic<int> FRequests{0};
    std::string FLastTarget;
    // Declared last on purpose: members are built in order and destroyed in reverse, so the lock,
    // the counter and the string exist for as long as the server that uses them through its
    // handler.
    THttpServer FServer;
};

// Filled through a reference held by the poll's handlers, so it has to outlive the poll; the tests
// declare it first for that reason.
struct TDeliveries {
    std::vector<std::string> Bodies;
    // Starts true and is and-ed with each delivery, so one call on another thread makes it false
    // for good. With no delivery it stays true, hence the tests also count Bodies.
    bool AllOnMainThread = true;
};

// Runs one poll to its end while the test's thread serves the hand-overs.
void RunPoll(const TThread::TPtr<TGetDataFromComSvr>& poll) {
    poll->Start();
    // At most 1000 turns of 20 ms, about 20 seconds, so a hanging poll fails the test instead of
    // blocking the run.
    for (int i = 0; i < 1000 && !poll->Finished(); ++i)
        TMainThread::WaitAndProcess(20ms);
    // A failed ASSERT leaves this helper only; the calling test goes on with its own checks.
    ASSERT_TRUE(poll->Finished()) << "the poll did not end";
    // Picks up a hand-over that was queued between the last turn of the loop and the end of the
    // poll.
    TMainThread::ProcessPending();
}

// Returns the poll still suspended, so a caller can attach more handlers, a gate or a stop before
// Start().
TThread::TPtr<TGetDataFromComSvr> PollWithRecorder(int32_t port, TDeliveries& deliveries) {
    auto poll = TThread::CreateSuspended<TGetDataFromComSvr>("127.0.0.1", port);
    poll->SetOnGetData([&deliveries](TGetDataFromComSvr&, const std::string& body) {
        deliveries.AllOnMainThread = deliveries.AllOnMainThread && TMainThread::IsMainThread();
        deliveries.Bodies.push_back(body);
    });
    return poll;
}

// A port on which nothing listens: bound once, then released.
int32_t ClosedPort() {
    THttpServer server([](const THttpRequest&, THttpResponse&) {});
    server.Start(0);
    const int32_t port = server.Port();
    server.Stop();
    return port;
}

// Bounds of the intake, and the reason a refused answer gives.
TEST(ParseReceivedValues, RefusesDeepOrHugeAnswersAndQuotesEntriesShort) {
    struct TCase {
        std::string Document;
        const char* Reason;
    };
    // The first case nests 19 deep: the object, the Data array and 17 more. In the second the
    // padding alone has 1048576 bytes, so the text around it goes over the limit. The third gives
    // the index as a string inside an entry of over 5000 characters. 2147483648 is one more than a
    // signed 32-bit integer holds, and 18446744073709551615 is the largest unsigned 64-bit value.
    const TCase cases[] = {
        {R"({"Data":[)" + std::string(17, '[') + std::string(17, ']') + "]}", "nests deeper than 16"},
        {R"({"Data":[],"Pad":")" + std::string(1024 * 1024, 'x') + "\"}", "larger than 1048576 bytes"},
        {R"({"Data":[{"Index":"8","Pad":")" + std::string(5000, 'x') + "\"}]}", "is no integer"},
        {R"({"Data":[{"Index":2147483648,"Wert":1}]})", "is no integer"},
        {R"({"Data":[{"Index":18446744073709551615,"Wert":1}]})", "is no integer"},
    };
    for (const TCase& c : cases) {
        TKesselDataList values;
        try {
            ParseReceivedValues(c.Document, values);
            // Reached only when the parser did not throw. The excerpt is cut at 60 characters
            // because one of the documents is over a megabyte.
            ADD_FAILURE() << "accepted: " << c.Document.substr(0, 60);
        } catch (const EJSONError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
            EXPECT_LT(std::string(e.what()).size(), 400u) << "the reason quotes a short piece only";
        }
        // A refused document must leave nothing in the list, not even entries read before the
        // fault was found.
        EXPECT_EQ(values.Count(), 0);
    }
    // Brackets inside strings do not count as nesting.
    TKesselDataList values;
    // The real depth is three: object, array, entry. Counting the 40 brackets in the name would
    // exceed the limit of 16.
    ParseReceivedValues(R"({"Data":[{"Index":8,"Wert":1.5,"Name":")" + std::string(40, '[') + "\"}]}",
                        values);
    EXPECT_EQ(values.Count(), 1);
}

TEST(GetDataFromComSvr, SuccessfulGetDeliversTheWholeBodyOnceOnTheMainThread) {
    // The empty string is a case of its own: a 200 without a body still counts as an answer and is
    // delivered once.
    for (const std::string& body : {std::string(R"({"Data":[{"Index":8,"Wert":21.5}]})"), std::string()}) {
        TStandIn comService(200, body);
        TDeliveries deliveries;
        RunPoll(PollWithRecorder(comService.Port(), deliveries));
        EXPECT_EQ(comService.LastTarget(), "/");
        // Has to stop the test on failure, since the next line reads the first element.
        ASSERT_EQ(deliveries.Bodies.size(), 1u);
        EXPECT_EQ(deliveries.Bodies[0], body);
        EXPECT_TRUE(deliveries.AllOnMainThread);
    }
}

// The messages are asked for after a good values answer only, and handed
// over after the values.
TEST(GetDataFromComSvr, MessagesAreFetchedAfterGoodValues) {
    const std::string body = R"({"Data":[{"Index":8,"Wert":21.5}]})";
    // Both rounds send the same well-formed values, so the difference in behaviour can come from
    // the status alone.
    for (const int status : {200, 500}) {
        TStandIn comService(status, body);
        TDeliveries deliveries;
        auto poll = PollWithRecorder(comService.Port(), deliveries);
        poll->SetOnGetMessages([&deliveries](TGetDataFromComSvr&, const std::string& messages) {
            deliveries.Bodies.push_back("messages: " + messages);
        });
        RunPoll(poll);
        if (status != 200) {
            EXPECT_EQ(comService.Requests(), 1) << "messages asked for after a failed poll";
            EXPECT_TRUE(deliveries.Bodies.empty());
            continue;
        }
        EXPECT_EQ(comService.Requests(), 2);
        EXPECT_EQ(comService.LastTarget(), "/messages");
        EXPECT_EQ(deliveries.Bodies, (std::vector<std::string>{body, "messages: " + body}));
    }
}

TEST(GetDataFromComSvr, FailedGetCallsNoHandler) {
    TStandIn notFound(404, "nope");
    TStandIn serverError(500, "broken");
    // Two servers that answer with an error, one port that refuses the connection, and two numbers
    // no connection can be made to: 0, and 70000, which is beyond the 16-bit maximum of 65535.
    for (const int32_t port :
         {notFound.Port(), serverError.Port(), ClosedPort(), int32_t{0}, int32_t{70000}}) {
        TDeliveries deliveries;
        RunPoll(PollWithRecorder(port, deliveries));
        EXPECT_TRUE(deliveries.Bodies.empty()) << "port " << port;
    }
    // Exactly one request also shows that a failed poll is not repeated by itself.
    EXPECT_EQ(notFound.Requests(), 1);
    EXPECT_EQ(serverError.Requests(), 1);
}

// A poll that gets no answer says why, naming the address; a poll that is
// stopped while it waits says nothing (its owner is going away).
TEST(GetDataFromComSvr, FailedGetTellsTheReasonUnlessThePollWasStopped) {
    TStandIn serverError(500, "broken");
    for (const int32_t port : {serverError.Port(), ClosedPort()}) {
        auto poll = TThread::CreateSuspended<TGetDataFromComSvr>("127.0.0.1", port);
        std::vector<std::string> reasons;
        poll->SetOnPollFailed(
            [&reasons](TGetDataFromComSvr&, const std::string& reason) { reasons.push_back(reason); });
        RunPoll(poll);
        ASSERT_EQ(reasons.size(), 1u) << "port " << port;
        EXPECT_NE(reasons[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos) << reasons[0];
    }
    auto stopped = TThread::CreateSuspended<TGetDataFromComSvr>("127.0.0.1", ClosedPort());
    int told = 0;
    stopped->SetOnPollFailed([&told](TGetDataFromComSvr&, const std::string&) { ++told; });
    // Asked for before the start, so the outcome does not hang on timing: the thread finds the
    // stop already set when it begins to run.
    stopped->Terminate();
    RunPoll(stopped);
    EXPECT_EQ(told, 0);
}

TEST(GetDataFromComSvr, FailingHandlerOnlyEndsThePoll) {
    TStandIn comService(200, "{}");
    auto poll = TThread::CreateSuspended<TGetDataFromComSvr>("127.0.0.1", comService.Port());
    int calls = 0;
    poll->SetOnGetData([&calls](TGetDataFromComSvr&, const std::string&) {
        ++calls;
        throw std::runtime_error("intake failed");
    });
    RunPoll(poll);
    EXPECT_EQ(calls, 1);
    // The exception thrown by the handler must be dealt with inside the poll; an empty
    // FatalError() shows that it did not end the thread as an unhandled one.
    EXPECT_EQ(poll->FatalError(), "");
}

TEST(GetDataFromComSvr, WithoutHandlerTheGetIsStillMade) {
    TStandIn comService(200, "{}");
    RunPoll(TThread::CreateSuspended<TGetDataFromComSvr>("127.0.0.1", comService.Port()));
    EXPECT_EQ(comService.Requests(), 1);
}

TEST(GetDataFromComSvr, AnswerThatArrivesAfterTheGateClosedReachesNothing) {
    // The server's handler blocks on this promise, which lets the test decide the moment of the
    // answer. Promise, future and flag are declared before the server, so they outlive the handler
    // that refers to them.
    std::promise<void> gateClosed;
    std::shared_future<void> released = gateClosed.get_future().share();
    std::atomic<bool> requestSeen{false};
    THttpServer slowComService([&](const THttpRequest&, THttpResponse& response) {
        requestSeen = true;
        released.wait();
        response.Body = "{}";
    });
    slowComService.Start(0);
    auto gate = std::make_shared<TDeliveryGate>();
    TDeliveries deliveries;
    auto poll = PollWithRecorder(slowComService.Port(), deliveries);
    poll->SetDeliveryGate(gate);
    poll->Start();
    // Waits up to 5 seconds for the request to reach the server. Closing the gate earlier would
    // test a poll that had not asked yet.
    for (int i = 0; i < 500 && !requestSeen; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(requestSeen);
    // Must come before set_value(): the answer is held back until the gate is closed, so it cannot
    // slip through first.
    gate->Close(); // the owner stops while its poll still waits
    gateClosed.set_value();
    for (int i = 0; i < 1000 && !poll->Finished(); ++i)
        TMainThread::WaitAndProcess(20ms);
    ASSERT_TRUE(poll->Finished());
    EXPECT_TRUE(deliveries.Bodies.empty());
}

TEST(GetDataFromComSvr, CloseWaitsForARunningDelivery) {
    auto gate = std::make_shared<TDeliveryGate>();
    std::promise<void> entered;
    std::promise<void> leave;
    std::shared_future<void> mayLeave = leave.get_future().share();
    std::atomic<bool> deliveryDone{false};
    std::thread delivery([&] {
        gate->RunIfOpen([&] {
            entered.set_value();
            mayLeave.wait();
            deliveryDone = true;
        });
    });
    // From here on the delivery is known to be inside the gate and held there, so the Close()
    // below meets a running one.
    entered.get_future().wait();
    auto closing = std::async(std::launch::async, [&] {
        gate->Close();
        // Read straight after Close() returns. True means the delivery had finished by then.
        return deliveryDone.load();
    });
    // A timeout is the wanted result: Close() is still blocked after 100 ms because the delivery
    // has not been let go.
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
    leave.set_value();
    EXPECT_TRUE(closing.get()) << "Close() returned while a delivery was still running";
    delivery.join();
    // A closed gate reports false and does not call the function it was given.
    EXPECT_FALSE(gate->RunIfOpen([] { FAIL() << "delivered through a closed gate"; }));
}

// A com service that accepts connections (the kernel does, from its backlog)
// and never answers.
class TSilentPeer {
  public:
    // Listens but does not accept. The port is left at 0 in the zeroed address, so the system
    // picks one and getsockname() reads it back, in network byte order.
    TSilentPeer() {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListener, 4) != 0)
            throw std::runtime_error("no listener for the silent peer");
        socklen_t length = sizeof address;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    ~TSilentPeer() { ::close(FListener); }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    TSilentPeer(const TSilentPeer&) = delete;
    TSilentPeer& operator=(const TSilentPeer&) = delete;
    int32_t Port() const { return FPort; }

  private:
    int FListener = -1;
    int32_t FPort = 0;
};

TEST(GetDataFromComSvr, SilentPeerEndsThePollAtTheReadDeadline) {
    TSilentPeer peer;
    TDeliveries deliveries;
    auto poll = PollWithRecorder(peer.Port(), deliveries);
    const auto started = std::chrono::steady_clock::now();
    poll->Start();
    // The longest a poll may take by its own two timeouts, plus 5 seconds of slack for a busy
    // machine.
    const auto bound = TGetDataFromComSvr::ReadTimeout + TGetDataFromComSvr::ConnectTimeout + 5s;
    while (!poll->Finished() && std::chrono::steady_clock::now() - started < bound)
        TMainThread::WaitAndProcess(50ms);
    EXPECT_TRUE(poll->Finished()) << "the poll still waits for a peer that never answers";
    EXPECT_TRUE(deliveries.Bodies.empty());
}

// Its owner joins a poll when it stops; the stop must not wait out the deadline.
TEST(GetDataFromComSvr, TerminateCutsAWaitForASilentPeerShort) {
    TSilentPeer peer;
    TDeliveries deliveries;
    auto poll = PollWithRecorder(peer.Port(), deliveries);
    poll->Start();
    // Proves that the poll is really waiting before it is stopped; otherwise the short end below
    // would show nothing.
    EXPECT_FALSE(poll->WaitFor(300ms)) << "the peer answered nothing, yet the poll ended";
    poll->Terminate();
    EXPECT_TRUE(poll->WaitFor(2s)) << "the poll waited out its read deadline";
    EXPECT_TRUE(deliveries.Bodies.empty());
}

} // namespace
} // namespace vyr
