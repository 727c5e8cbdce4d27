// The page's server against a client of its own kind (Boost.Beast's):
// which requests it refuses, what reaches the board's inbox, and that a
// page that does not read is dropped and sent the state afresh rather
// than waited for.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <string>

#include "sim/web/board_page.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using trellow::sim::Button;
using trellow::sim::Led;
using namespace trellow::sim::web;

std::string here(const BoardPage& page) { return "127.0.0.1:" + std::to_string(page.port()); }

// One GET with the headers given; the status, 0 if the server hung up.
unsigned get(const BoardPage& page, const std::string& target, const std::string& host, const std::string& origin = "")
{
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), page.port()));
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, host);
    if (!origin.empty()) req.set(http::field::origin, origin);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream, buffer, res, ec);
    return ec ? 0 : res.result_int();
}

struct Client {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    beast::flat_buffer buffer;

    // `receive_buffer`: a small one makes a page that does not read fill up soon.
    explicit Client(const BoardPage& page, const std::string& origin = "", int receive_buffer = 0)
    {
        tcp::socket& s = ws.next_layer();
        s.open(tcp::v4());
        if (receive_buffer) s.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), page.port()));
        const std::string o = origin.empty() ? "http://" + here(page) : origin;
        ws.set_option(websocket::stream_base::decorator(
            [o](websocket::request_type& req) { req.set(http::field::origin, o); }));
        ws.handshake(here(page), "/ws");
    }
    std::string read()
    {
        buffer.consume(buffer.size());
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    // True once the server has closed the connection; reads what it sends until then.
    bool cut_off()
    {
        beast::error_code ec;
        for (int i = 0; i < 100 && !ec; ++i) {
            buffer.consume(buffer.size());
            ws.read(buffer, ec);
        }
        // Closed, reset, or (after a write the server cut short) the
        // stream failed already: a connection left open would block here.
        return bool(ec);
    }
};

TEST(BoardPage, ServesOnlyItsOwnHostAndOrigin)
{
    auto page = BoardPage::start(0, {});
    ASSERT_TRUE(page);
    const std::string port = std::to_string(page->port());
    struct Case {
        std::string host, origin;
        unsigned status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, "", 200},
        {"localhost:" + port, "", 200},
        {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 200},
        {"evil.example:" + port, "", 403},  // a name rebound to the loopback address
        {"127.0.0.1", "", 403},
        {"127.0.0.1:" + port + "0", "", 403},
        {"127.0.0.1:" + port, "http://evil.example", 403},
        {"127.0.0.1:" + port, "https://127.0.0.1:" + port, 403},
        {"127.0.0.1:" + port, "null", 403},
    };
    for (const Case& c : cases) EXPECT_EQ(get(*page, "/", c.host, c.origin), c.status) << c.host << " " << c.origin;
    EXPECT_EQ(get(*page, "/nothing", "127.0.0.1:" + port), 404u);
    EXPECT_EQ(get(*page, "/download/run.vcd", "127.0.0.1:" + port), 404u); // none given
    EXPECT_THROW(Client(*page, "http://evil.example"), boost::system::system_error);
    EXPECT_EQ(page->pages(), 0u);
}

TEST(BoardPage, CommandsReachTheBoardInOrder)
{
    auto page = BoardPage::start(0, {});
    ASSERT_TRUE(page);
    Client c(*page);
    EXPECT_NE(c.read().find("\"t\":\"hello\""), std::string::npos);
    for (const char* m : {"press S1", "type hi\r", "release S1", "speed x10"}) c.ws.write(asio::buffer(std::string(m)));
    std::vector<Command> got;
    for (int i = 0; i < 200 && got.size() < 4; ++i) {
        page->wait(10);
        for (Command& cmd : page->take()) got.push_back(cmd);
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].kind, Command::Kind::Press);
    EXPECT_EQ(got[1].bytes, "hi\r");
    EXPECT_EQ(got[2].kind, Command::Kind::Release);
    EXPECT_EQ(got[3].speed, Speed::Times10);
}

TEST(BoardPage, CutsOffJunkHugeMessagesAndFloods)
{
    Limits limits;
    limits.message_burst = 20;
    limits.messages_per_second = 1;
    auto page = BoardPage::start(0, {}, limits);
    ASSERT_TRUE(page);
    {
        Client junk(*page);
        junk.ws.write(asio::buffer(std::string("press S3")));
        EXPECT_TRUE(junk.cut_off());
    }
    {
        Client huge(*page);
        beast::error_code ec; // the server may hang up before the message is all sent
        huge.ws.write(asio::buffer("type " + std::string(1 << 20, 'x')), ec);
        EXPECT_TRUE(huge.cut_off());
    }
    {
        Client binary(*page);
        binary.ws.binary(true);
        binary.ws.write(asio::buffer(std::string("pause")));
        EXPECT_TRUE(binary.cut_off());
    }
    EXPECT_TRUE(page->take().empty());
    {
        Client flood(*page);
        for (int i = 0; i < 100; ++i) {
            beast::error_code ec;
            flood.ws.write(asio::buffer(std::string("pause")), ec);
            if (ec) break;
        }
        EXPECT_TRUE(flood.cut_off());
    }
    page->wait(50);
    EXPECT_LE(page->take().size(), 20u); // the burst, no more
    EXPECT_GE(page->refused(), 4u);
}

// A page that stops reading while the board goes on: its queue is dropped,
// and once it reads again it is sent the state as it now is.
TEST(BoardPage, APageThatDoesNotReadIsDroppedAndResynced)
{
    Limits limits;
    limits.queue_messages = 4;
    auto page = BoardPage::start(0, {}, limits);
    ASSERT_TRUE(page);
    Client slow(*page, "", 4096);
    EXPECT_NE(slow.read().find("\"t\":\"hello\""), std::string::npos);
    for (int i = 0; i < 200; ++i) page->publish({}, true); // until it is known to the server
    constexpr int kPublishes = 300;
    BoardView view;
    for (int i = 1; i <= kPublishes; ++i) {
        for (int e = 0; e < 4000; ++e) page->led(Led::Led1, e % 2, i);
        view.cycles = static_cast<std::uint64_t>(i);
        page->publish(view, true);
    }
    // Read until the last state arrives: the whole state afresh, then far
    // fewer messages than were published. What the sockets' buffers held
    // from before the drop (the warm-up, on a slow build) is not counted.
    int messages = 0, hellos = 0;
    const std::string last = "\"cycles\":" + std::to_string(kPublishes) + ",";
    for (std::string m; m.find(last) == std::string::npos;) {
        m = slow.read();
        ++messages;
        if (m.find("\"t\":\"hello\"") != std::string::npos) ++hellos, messages = 1;
    }
    EXPECT_LT(messages, kPublishes / 2);
    EXPECT_GE(hellos, 1);
}

TEST(BoardPage, APageThatJoinsLateIsSentWhatCameBefore)
{
    auto page = BoardPage::start(0, {});
    ASSERT_TRUE(page);
    for (const char ch : std::string("hi\n")) page->serial(static_cast<std::uint8_t>(ch), 0.5, false);
    page->button(Button::S2, true, 0.25);
    BoardView view;
    view.state = "paused";
    view.ended = "a \"quoted\"\n end";
    page->publish(view, true);
    Client late(*page);
    const std::string hello = late.read();
    EXPECT_NE(hello.find("\"serial\":[104,105,10]"), std::string::npos) << hello;
    EXPECT_NE(hello.find("[3,0.25,1,1]"), std::string::npos) << hello;
    EXPECT_NE(hello.find("\"state\":\"paused\""), std::string::npos) << hello;
    EXPECT_NE(hello.find(R"("ended":"a \"quoted\"\u000a end")"), std::string::npos) << hello;
}

} // namespace
