// DapSession in the process: the window's side of the protocol (attach to a debugger held elsewhere,
// a host that runs the console), hit conditions, and what a disconnect leaves behind. The whole
// sessions through the programs are tests/dap/*.test.js, driven by Microsoft's client.
#include "dap/dap_session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/ines.h"

namespace {

using Json = nlohmann::json;

// Stands in for the window: it only records what the session asks of it. Nothing runs by itself
// when `on` turns true, so a test that wants the program to advance must call the debugger's
// runFrame().
class TestHost final : public nes::DapHost {
  public:
    bool isRunning() const override { return on; }
    void setRunning(bool run) override { on = run; }
    void showStop(const std::string& text) override { status = text; }

    // False from the start, so a session attaches to a host that stands still; tests of a stop or
    // a disconnect rely on that.
    bool on = false;
    std::string status;
};

test_support::InesImage loopImage() {
    test_support::InesImage image;
    // Three instructions: LDA at $8000 (2 bytes), STA at $8002 (3), JMP at $8005 (3). The
    // breakpoints below must use these addresses, as one inside an instruction would never be
    // reached as a pc.
    image.poke(0x8000, {0xA9, 0x01, 0x8D, 0x00, 0x03, 0x4C, 0x00, 0x80});
    return image;
}

// A session attached to a console whose program is LDA #$01, STA $0300, JMP $8000, as the window's.
struct Attached {
    // Members are built in this order and the later ones use the earlier: the debugger takes the
    // console's driver, the session takes the host and debugger. The session's callback also holds
    // `this`, so an Attached must stay where it was built.
    test_support::Console console{loopImage()};
    nes::Debugger debugger{console.driver};
    TestHost host;
    std::vector<Json> sent;
    nes::DapSession session{host, [this](const std::string& body) { sent.push_back(Json::parse(body)); },
                            debugger};
    int seq = 1;

    // The response to one request.
    Json request(const std::string& command, Json args = Json::object()) {
        // Dropping the earlier messages means events() sees only what the latest request caused.
        // Look at its events before sending another.
        sent.clear();
        session.handle(
            Json{{"seq", seq++}, {"type", "request"}, {"command", command}, {"arguments", args}}.dump());
        // A request can yield events as well as its response, so the response is picked by type
        // rather than by position.
        for (const Json& message : sent) {
            if (message["type"] == "response")
                return message;
        }
        ADD_FAILURE() << "no response to " << command;
        return {};
    }
    std::vector<Json> events(const std::string& name) const {
        std::vector<Json> found;
        for (const Json& message : sent) {
            if (message["type"] == "event" && message["event"] == name)
                found.push_back(message);
        }
        return found;
    }
};

TEST(HitCondition, ReadsEachFormAndCountsAsItSays) {
    struct Case {
        const char* text;
        // A bare number means "from that hit on", as does "$2" here, while "== 2" stops once. "%
        // 3" takes the multiples, 3 and 6.
        std::vector<uint64_t> stops; // the hits from 1 to 6 it stops at
    } cases[] = {
        {"3", {3, 4, 5, 6}}, {"== 2", {2}},   {"> 4", {5, 6}},     {">=5", {5, 6}},         {"< 3", {1, 2}},
        {"<= 1", {1}},       {"% 3", {3, 6}}, {" %2 ", {2, 4, 6}}, {"$2", {2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto condition = nes::parseHitCondition(c.text, error);
        ASSERT_TRUE(condition) << error;
        std::vector<uint64_t> stops;
        for (uint64_t hit = 1; hit <= 6; hit++) {
            if (condition->met(hit))
                stops.push_back(hit);
        }
        EXPECT_EQ(stops, c.stops);
    }
    // Empty text, no number, a zero divisor, a negative count and trailing text must each fail
    // with a message.
    for (const char* bad : {"", "x", "% 0", "== -1", ">= 3 4"}) {
        SCOPED_TRACE(bad);
        std::string error;
        EXPECT_FALSE(nes::parseHitCondition(bad, error));
        EXPECT_NE(error.find("bad hit count"), std::string::npos);
    }
}

TEST(DapAttach, LaunchIsRefusedAndAttachSendsInitialized) {
    Attached a;
    const Json launch = a.request("launch", {{"program", "x.nes"}});
    EXPECT_FALSE(launch["success"]);
    EXPECT_NE(launch["message"].get<std::string>().find("attach"), std::string::npos);
    EXPECT_TRUE(a.request("attach")["success"]);
    EXPECT_EQ(a.events("initialized").size(), 1u);
    // The window was not running: the editor hears where it stands.
    a.request("configurationDone");
    ASSERT_EQ(a.events("stopped").size(), 1u);
    EXPECT_EQ(a.events("stopped")[0]["body"]["reason"], "pause");
    EXPECT_FALSE(a.request("initialize")["body"]["supportsTerminateRequest"]);
    EXPECT_FALSE(a.request("terminate")["success"]);
}

TEST(DapAttach, ContinueRunsTheHostAndPauseStopsBetweenInstructions) {
    Attached a;
    a.request("attach");
    a.request("configurationDone");
    a.request("continue");
    EXPECT_TRUE(a.host.on);
    // The host's pass, as the window runs it.
    a.debugger.runFrame();
    a.request("pause");
    EXPECT_FALSE(a.host.on);
    ASSERT_EQ(a.events("stopped").size(), 1u);
    EXPECT_EQ(a.events("stopped")[0]["body"]["reason"], "pause");
    // A frame may run out partway through an instruction; the pause has to leave the CPU at a
    // boundary.
    EXPECT_TRUE(a.console.bus->cpu.complete());
    // rfind from position 0 is a prefix test. "$800" fits $8000, $8002 and $8005, so the test
    // needn't know where the frame ended.
    EXPECT_EQ(a.host.status.rfind("Interrupted at $800", 0), 0u) << a.host.status;
}

TEST(DapAttach, TheHostsStopsReachTheEditorUnlessALogPointTakesThem) {
    Attached a;
    a.request("attach");
    const Json set = a.request("setInstructionBreakpoints",
                               {{"breakpoints",
                                 {{{"instructionReference", "0x8002"}, {"logMessage", "A is {A}"}},
                                  {{"instructionReference", "0x8005"}, {"hitCondition", "2"}}}}});
    ASSERT_EQ(set["body"]["breakpoints"].size(), 2u);
    a.request("continue");
    std::vector<std::string> logged;
    std::vector<uint16_t> stops;
    // Two trips round the program reach the stop; the limit of six ends the loop if it never
    // comes.
    for (int pass = 0; pass < 6 && a.host.on; pass++) {
        // reportStop() doesn't go through request(), so the clearing is done here; otherwise a log
        // line would be counted again on the next pass.
        a.sent.clear();
        a.session.reportStop(a.debugger.runFrame());
        for (const Json& output : a.events("output"))
            logged.push_back(output["body"]["output"]);
        if (!a.host.on)
            stops.push_back(a.console.bus->cpu.pc);
    }
    // The log point at $8002 logged twice and the run went on; $8005 stopped at its second hit.
    EXPECT_EQ(logged, (std::vector<std::string>{"A is $01 (1)\n", "A is $01 (1)\n"}));
    EXPECT_EQ(stops, (std::vector<uint16_t>{0x8005}));
    EXPECT_EQ(a.events("stopped")[0]["body"]["reason"], "instruction breakpoint");
    EXPECT_EQ(a.events("stopped")[0]["body"]["hitBreakpointIds"],
              Json::array({set["body"]["breakpoints"][1]["id"]}));
}

TEST(DapAttach, ADisconnectTakesBackWhatTheEditorSetAndRunsOn) {
    Attached a;
    a.request("attach");
    const int own = a.debugger.addBreakpoint(0x8000); // the window's own, from its B key
    a.request("setInstructionBreakpoints", {{"breakpoints", {{{"instructionReference", "0x8002"}}}}});
    a.request("setDataBreakpoints", {{"breakpoints", {{{"dataId", "0x0300:1"}, {"accessType", "write"}}}}});
    // The window's breakpoint and the editor's share one list.
    EXPECT_EQ(a.debugger.breakpoints().size(), 2u);
    EXPECT_EQ(a.debugger.watchpoints().size(), 1u);
    EXPECT_TRUE(a.request("disconnect")["success"]);
    EXPECT_TRUE(a.session.finished());
    ASSERT_EQ(a.debugger.breakpoints().size(), 1u);
    // Comparing the number proves that the survivor is the window's, which a count of one would
    // not.
    EXPECT_EQ(a.debugger.breakpoints()[0].number, own);
    EXPECT_TRUE(a.debugger.watchpoints().empty());
    // No continue was sent, so it is the disconnect that started the host.
    EXPECT_TRUE(a.host.on);
}

} // namespace
