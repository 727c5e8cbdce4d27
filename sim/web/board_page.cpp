/*
 * Serves a live view of the simulated board to browsers on this machine, over HTTP and a
 * WebSocket. The board's thread records events and calls publish(), which turns what has gathered
 * into one JSON message and posts it to a server thread, where each open page queues and writes
 * it. Commands travel the other way: a page's message is parsed into the inbox, which the board
 * empties with take(). State that both threads touch is atomic or guarded by Impl::mu; open
 * sessions are reached through handlers posted to the server's thread.
 */
#include "sim/web/board_page.h"

// Boost.Asio 1.74 takes std::exchange for granted.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "sim/web/page_assets.h"

namespace trellow::sim::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// What a page is told happened: [kind, seconds, index, value].
struct PageEvent {
    // The number goes to the page as it stands, from 0 for SerialOut to 3 for ButtonChange, so a
    // new order would change the message format.
    enum Kind : unsigned { SerialOut, SerialIn, LedChange, ButtonChange } kind;
    double seconds;
    unsigned index, value;
};

std::string_view sv(beast::string_view v) { return {v.data(), v.size()}; }

constexpr std::size_t kPending = 4096;     // events between two publishes
constexpr std::size_t kRecent = 4096;      // events a page that (re)joins is sent
constexpr std::size_t kSerialReplay = 16384; // serial bytes a page that (re)joins is sent
constexpr auto kPublishEvery = std::chrono::milliseconds(30);
constexpr std::size_t kHeaderBytes = 8192;

void json_string(std::string& out, std::string_view s)
{
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            (out += '\\') += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    out += '"';
}

void json_number(std::string& out, double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", v);
    out += b;
}

void json_view(std::string& out, const BoardView& v)
{
    out += "{\"cycles\":" + std::to_string(v.cycles) + ",\"seconds\":";
    json_number(out, v.seconds);
    out += ",\"instructions\":" + std::to_string(v.instructions) + ",\"mclk_hz\":";
    json_number(out, v.mclk_hz);
    out += ",\"brightness\":[";
    for (std::size_t i = 0; i < v.brightness.size(); ++i) {
        if (i) out += ',';
        json_number(out, v.brightness[i]);
    }
    out += "],\"lit\":[";
    for (std::size_t i = 0; i < v.lit.size(); ++i) out += std::string(i ? "," : "") + (v.lit[i] ? "1" : "0");
    out += "],\"pressed\":[";
    for (std::size_t i = 0; i < v.pressed.size(); ++i) out += std::string(i ? "," : "") + (v.pressed[i] ? "1" : "0");
    out += "],\"state\":";
    json_string(out, v.state);
    out += ",\"speed\":";
    json_string(out, to_string(v.speed));
    out += ",\"ended\":";
    json_string(out, v.ended);
    out += '}';
}

template <class Events>
void json_events(std::string& out, const Events& events)
{
    out += '[';
    bool first = true;
    for (const PageEvent& e : events) {
        if (!std::exchange(first, false)) out += ',';
        out += '[' + std::to_string(e.kind) + ',';
        json_number(out, e.seconds);
        out += ',' + std::to_string(e.index) + ',' + std::to_string(e.value) + ']';
    }
    out += ']';
}

} // namespace

class PageSession;

struct BoardPage::Impl {
    Limits limits;
    Downloads downloads;
    std::uint16_t port = 0;

    // Shared with the board's thread, under `mu`.
    mutable std::mutex mu;
    std::condition_variable arrived;
    std::deque<Command> inbox;
    // Events since the last publish. publish() moves them on to recent, so a hello built in
    // between leaves them for the next tick message.
    std::vector<PageEvent> pending;
    bool overflowed = false; // events were dropped since the last publish
    std::uint64_t lost = 0;
    std::deque<PageEvent> recent;
    std::deque<std::uint8_t> serial_out;
    BoardView view;
    Clock::time_point last_publish{};

    std::atomic<std::size_t> connections{0}, page_count{0};
    std::atomic<std::uint64_t> refused{0};

    // The server's thread's own.
    std::set<PageSession*> pages;
    // One thread runs this, so handlers do not overlap and sessions need no lock among themselves.
    // It is declared after pages and the counters, and so destroyed before them: sessions still
    // held by unfinished handlers die with it, and their destructors use both.
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    // The port must match too: at port 8080, localhost:8080 passes and localhost alone does not. A
    // foreign name that resolves to this machine still arrives as that name and fails here.
    bool host_ok(std::string_view host) const
    {
        const std::string p = ":" + std::to_string(port);
        return host == "127.0.0.1" + p || host == "localhost" + p;
    }
    bool origin_ok(std::string_view origin) const
    {
        const std::string p = ":" + std::to_string(port);
        return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
    }
    std::string hello() const;
    void accept();
};

namespace {

// One connection counted for as long as it lasts.
class Slot {
public:
    explicit Slot(std::atomic<std::size_t>& n) : n_(&n) { ++*n_; }
    // The moved-from slot holds null and skips the decrement, so a connection that goes from
    // HttpSession to PageSession is still counted once.
    Slot(Slot&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot()
    {
        if (n_) --*n_;
    }

private:
    std::atomic<std::size_t>* n_;
};

} // namespace

class PageSession : public std::enable_shared_from_this<PageSession> {
public:
    PageSession(BoardPage::Impl& s, tcp::socket socket, Slot slot)
        : s_(s), ws_(std::move(socket)), slot_(std::move(slot)), tokens_(s.limits.message_burst), last_(Clock::now())
    {
    }
    ~PageSession()
    {
        if (registered_) {
            s_.pages.erase(this);
            --s_.page_count;
        }
    }

    void start(http::request<http::empty_body> req)
    {
        // The WebSocket stream runs its own handshake and idle timeouts, set on the next line; the
        // TCP stream's timer must be off so that the two do not interfere.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(s_.limits.message_bytes);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->registered_ = true;
            self->s_.pages.insert(self.get());
            ++self->s_.page_count;
            self->resync_ = true;
            self->write_next();
            self->read();
        });
    }

    // A message for this page. One that cannot keep up loses what is
    // queued and is sent the whole state once its writes go through again.
    void send(const std::shared_ptr<const std::string>& message)
    {
        if (closed_ || resync_) return;
        if (queue_.size() >= s_.limits.queue_messages) {
            // The first entry stays if it is being written, since the socket still reads from its
            // string. With resync_ set, later messages are turned away until write_next() has
            // built a hello, which covers what was dropped.
            queue_.erase(queue_.begin() + (writing_ ? 1 : 0), queue_.end());
            resync_ = true;
            return;
        }
        queue_.push_back(message);
        write_next();
    }
    // The run is over: what is queued goes out, then the page is closed.
    void finish()
    {
        finishing_ = true;
        write_next();
    }
    // Used when a tick would not be enough: events were lost or the run began again. What is
    // queued is out of date, so it goes, except a message already on its way.
    void resync()
    {
        if (closed_) return;
        queue_.erase(queue_.begin() + (writing_ && !queue_.empty() ? 1 : 0), queue_.end());
        resync_ = true;
        write_next();
    }

private:
    // Starts the next write if none is in progress, as the stream allows one at a time; the
    // completion handler calls it again, so the queue drains by itself. With the queue empty, a
    // hello that is due goes out first, then finishing_ closes the page; otherwise there is
    // nothing to do.
    void write_next()
    {
        if (writing_ || closed_) return;
        if (queue_.empty() && finishing_ && !resync_) {
            closed_ = true;
            ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
            return;
        }
        if (queue_.empty()) {
            if (!resync_) return;
            resync_ = false;
            std::string hello;
            {
                const std::lock_guard lock(s_.mu);
                hello = s_.hello();
            }
            queue_.push_back(std::make_shared<const std::string>(std::move(hello)));
        }
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (!self->queue_.empty()) self->queue_.pop_front();
            if (ec) {
                self->closed_ = true;
                return;
            }
            self->write_next();
        });
    }

    void read()
    {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void refuse(websocket::close_code code)
    {
        ++s_.refused;
        closed_ = true;
        queue_.clear();
        ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
    }

    void on_read(beast::error_code ec)
    {
        if (ec) {
            if (ec == websocket::error::message_too_big) ++s_.refused;
            closed_ = true;
            return;
        }
        const Clock::time_point now = Clock::now();
        // A token bucket: time refills it at messages_per_second up to message_burst, and each
        // message takes one. At 10 a second, 0.25 s adds 2.5 tokens; with less than one left the
        // page is closed.
        tokens_ = std::min(s_.limits.message_burst,
                           tokens_ + std::chrono::duration<double>(now - last_).count() * s_.limits.messages_per_second);
        last_ = now;
        if (tokens_ < 1) return refuse(websocket::close_code::policy_error);
        tokens_ -= 1;
        if (!ws_.got_text()) return refuse(websocket::close_code::bad_payload);
        const std::string message = beast::buffers_to_string(in_.data());
        in_.consume(in_.size());
        std::optional<Command> command = parse_command(message);
        if (!command) return refuse(websocket::close_code::policy_error);
        {
            const std::lock_guard lock(s_.mu);
            // A full inbox drops the command and counts it, but the page stays connected.
            if (s_.inbox.size() < s_.limits.inbox) s_.inbox.push_back(std::move(*command));
            else ++s_.refused;
        }
        s_.arrived.notify_all();
        read();
    }

    BoardPage::Impl& s_;
    websocket::stream<beast::tcp_stream> ws_;
    Slot slot_;
    beast::flat_buffer in_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool writing_ = false, resync_ = false, closed_ = false, registered_ = false, finishing_ = false;
    double tokens_;
    Clock::time_point last_;
};

namespace {

const PageAsset* find_asset(std::string_view path)
{
    for (const PageAsset& a : page_assets())
        if (a.path == path) return &a;
    return nullptr;
}

// One connection before any upgrade, answering one request at a time: read(), on_read(), a reply,
// write(), then read() again while it is kept alive. When no handler is left holding it, it is
// destroyed, which closes the socket and gives back the slot.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(BoardPage::Impl& s, tcp::socket socket, Slot slot)
        : s_(s), stream_(std::move(socket)), slot_(std::move(slot))
    {
    }

    void read()
    {
        // A parser serves one message, so each request gets a new one; buffer_ stays, as it may
        // already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderBytes);
        parser_->body_limit(0);
        stream_.expires_after(std::chrono::seconds(10));
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

private:
    void on_read(beast::error_code ec)
    {
        if (ec) {
            // These are ordinary ends: the client left, sat idle past the deadline or dropped the
            // link. Other errors, such as a header over the limit, count as refused.
            if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::connection_reset)
                ++s_.refused;
            return close();
        }
        http::request<http::empty_body>& req = parser_->get();
        const std::string_view origin = sv(req[http::field::origin]);
        // Comes before all routing, so it covers assets, downloads and the socket. A missing
        // Origin passes here because browsers leave it out of plain page loads.
        if (!s_.host_ok(sv(req[http::field::host])) || (!origin.empty() && !s_.origin_ok(origin)))
            return refuse(req, http::status::forbidden, "refused: not this board's address\n");
        if (websocket::is_upgrade(req)) {
            if (req.target() != "/ws") return refuse(req, http::status::not_found, "no such socket\n");
            // Browsers do send Origin when they open a WebSocket, and do not hold sockets to the
            // same-origin rule themselves, so here it must be present.
            if (origin.empty()) return refuse(req, http::status::forbidden, "refused: no Origin\n");
            stream_.expires_never();
            // The socket and the slot move to the page session; with no operation left of its own,
            // this session ends when the handler returns.
            std::make_shared<PageSession>(s_, stream_.release_socket(), std::move(slot_))->start(std::move(req));
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return refuse(req, http::status::method_not_allowed, "GET only\n");
        std::string_view target = sv(req.target());
        target = target.substr(0, target.find('?'));
        if (target == "/download/run.vcd" || target == "/download/trace.jsonl")
            return download(req, target == "/download/run.vcd" ? s_.downloads.vcd : s_.downloads.trace,
                            target == "/download/run.vcd" ? "run.vcd" : "trace.jsonl");
        const PageAsset* asset = find_asset(target);
        if (!asset) return reply(req, http::status::not_found, "text/plain", "not found\n");
        reply(req, http::status::ok, std::string(asset->type) + "; charset=utf-8", asset->body);
    }

    template <class Response>
    void headers(Response& res, const http::request<http::empty_body>& req)
    {
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        res.set(http::field::server, "trellow-sim");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("X-Frame-Options", "DENY");
        const std::string p = std::to_string(s_.port);
        res.set("Content-Security-Policy",
                "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' "
                "ws://127.0.0.1:" + p + " ws://localhost:" + p + "; frame-ancestors 'none'");
    }

    void refuse(const http::request<http::empty_body>& req, http::status status, std::string_view body)
    {
        ++s_.refused;
        keep_ = false;
        reply(req, status, "text/plain", body);
    }

    void reply(const http::request<http::empty_body>& req, http::status status, std::string_view type,
               std::string_view body)
    {
        auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
        headers(*res, req);
        res->set(http::field::content_type, std::string(type));
        if (req.method() != http::verb::head) res->body() = std::string(body);
        res->prepare_payload();
        // HEAD must report the length GET would have. prepare_payload() has just worked from the
        // empty body, so this has to come after it.
        if (req.method() == http::verb::head) res->content_length(body.size());
        if (!keep_) res->keep_alive(false);
        write(res);
    }

    void download(const http::request<http::empty_body>& req, const std::string& path, const char* name)
    {
        beast::error_code ec;
        http::file_body::value_type file;
        if (!path.empty()) file.open(path.c_str(), beast::file_mode::scan, ec);
        if (path.empty() || ec) return reply(req, http::status::not_found, "text/plain", "not recorded in this run\n");
        auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, req.version());
        headers(*res, req);
        res->set(http::field::content_type, "application/octet-stream");
        res->set(http::field::content_disposition, std::string("attachment; filename=\"") + name + "\"");
        // Read before the move, which takes the open file away from this variable.
        const std::uint64_t size = file.size();
        if (req.method() != http::verb::head) res->body() = std::move(file);
        res->content_length(size);
        write(res);
    }

    template <class Response>
    void write(const std::shared_ptr<Response>& res)
    {
        stream_.expires_after(std::chrono::seconds(30));
        // async_write() takes the response by reference, so the handler captures res to keep it
        // alive until the write is done.
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec || !res->keep_alive()) return self->close();
            self->read();
        });
    }

    void close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    BoardPage::Impl& s_;
    beast::tcp_stream stream_;
    Slot slot_;
    beast::flat_buffer buffer_{kHeaderBytes};
    std::optional<http::request_parser<http::empty_body>> parser_;
    bool keep_ = true;
};

} // namespace

// The caller holds mu. Gives a page that joins or fell behind the view, the recent serial bytes
// and the published events in one message. Serial goes as numbers, so Hi is 72,105 and bytes that
// form no valid text survive.
std::string BoardPage::Impl::hello() const
{
    std::string out = "{\"t\":\"hello\",\"view\":";
    json_view(out, view);
    out += ",\"serial\":[";
    bool first = true;
    for (const std::uint8_t b : serial_out) {
        if (!std::exchange(first, false)) out += ',';
        out += std::to_string(b);
    }
    out += "],\"ev\":";
    json_events(out, recent);
    out += ",\"lost\":" + std::to_string(lost);
    out += std::string(",\"downloads\":{\"vcd\":") + (downloads.vcd.empty() ? "false" : "true") +
           ",\"trace\":" + (downloads.trace.empty() ? "false" : "true") + "}}";
    return out;
}

// Each completion asks for the next connection, except operation_aborted, which closing the
// acceptor brings. The limit is tested and the slot taken on the same thread, so two arrivals
// cannot both take the last place.
void BoardPage::Impl::accept()
{
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
        } else if (connections >= limits.connections) {
            ++refused;
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            std::make_shared<HttpSession>(*this, std::move(socket), Slot(connections))->read();
        }
        accept();
    });
}

BoardPage::BoardPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BoardPage::~BoardPage()
{
    // The last view (how the run ended) reaches the pages that keep up.
    Impl& s = *impl_;
    asio::post(s.ioc, [&s] {
        beast::error_code ignored;
        s.acceptor.close(ignored);
        for (PageSession* p : s.pages) p->finish();
    });
    // Up to 50 waits of 10 ms, about half a second, for the pages to drain; a stuck browser does
    // not hold up the end of the run beyond that.
    for (int i = 0; i < 50 && s.page_count > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::unique_ptr<BoardPage> BoardPage::start(std::uint16_t port, Downloads downloads, Limits limits)
{
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->downloads = std::move(downloads);
    beast::error_code ec;
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
    impl->acceptor.open(at.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(at, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "trellow-sim: --web %u: cannot listen: %s\n", port, ec.message().c_str());
        return nullptr;
    }
    // Port 0 lets the system choose, so the real number is read back. It must be known before the
    // first request, as host_ok() and origin_ok() compare with it.
    impl->port = impl->acceptor.local_endpoint().port();
    // Comes before the thread starts, because run() returns at once when it has nothing to wait
    // for.
    impl->accept();
    Impl* s = impl.get();
    impl->thread = std::thread([s] {
        // A handler's failure costs that connection, never the board.
        for (;;) {
            // run() may be called again after a handler throws, and goes on with the handlers
            // still waiting; a normal return ends the thread.
            try {
                s->ioc.run();
                return;
            } catch (const std::exception&) {
            }
        }
    });
    return std::unique_ptr<BoardPage>(new BoardPage(std::move(impl)));
}

std::uint16_t BoardPage::port() const { return impl_->port; }

namespace {

// When pending is full the newest event is dropped, not the oldest: the 4097th since the last
// publish sets overflowed, and the next publish sends a hello instead of a tick with a gap.
void add(BoardPage::Impl& s, PageEvent e)
{
    const std::lock_guard lock(s.mu);
    if (s.pending.size() >= kPending) {
        s.overflowed = true;
        ++s.lost;
        return;
    }
    s.pending.push_back(e);
}

} // namespace

void BoardPage::serial(std::uint8_t byte, double seconds, bool to_board)
{
    add(*impl_, {to_board ? PageEvent::SerialIn : PageEvent::SerialOut, seconds, 0, byte});
    if (!to_board) {
        const std::lock_guard lock(impl_->mu);
        if (impl_->serial_out.size() >= kSerialReplay) impl_->serial_out.pop_front();
        impl_->serial_out.push_back(byte);
    }
}

void BoardPage::led(Led led, bool lit, double seconds)
{
    add(*impl_, {PageEvent::LedChange, seconds, static_cast<unsigned>(led), lit});
}

void BoardPage::button(Button button, bool pressed, double seconds)
{
    add(*impl_, {PageEvent::ButtonChange, seconds, static_cast<unsigned>(button), pressed});
}

void BoardPage::publish(const BoardView& view, bool now)
{
    Impl& s = *impl_;
    std::shared_ptr<const std::string> message;
    bool resync_all = false;
    {
        const std::lock_guard lock(s.mu);
        // Stored before the pacing check, so a hello built meanwhile shows the latest view even
        // when no message goes out.
        s.view = view;
        const Clock::time_point t = Clock::now();
        // Events stay in pending for a later call: one made 10 ms after the last publish returns
        // here, one made after 30 ms goes on.
        if (!now && t - s.last_publish < kPublishEvery) return;
        s.last_publish = t;
        resync_all = std::exchange(s.overflowed, false);
        if (!resync_all && s.page_count > 0) {
            std::string out = "{\"t\":\"tick\",\"view\":";
            json_view(out, view);
            out += ",\"ev\":";
            json_events(out, s.pending);
            out += '}';
            message = std::make_shared<const std::string>(std::move(out));
        }
        for (const PageEvent& e : s.pending) {
            if (s.recent.size() >= kRecent) s.recent.pop_front();
            s.recent.push_back(e);
        }
        s.pending.clear();
    }
    if (resync_all) {
        asio::post(s.ioc, [&s] {
            for (PageSession* p : s.pages) p->resync();
        });
    } else if (message) {
        asio::post(s.ioc, [&s, message] {
            for (PageSession* p : s.pages) p->send(message);
        });
    }
}

// Forgets the old run's events and serial output. Setting overflowed makes the next publish that
// passes the pacing check resync the pages with a hello. Commands in the inbox stay.
void BoardPage::restart()
{
    const std::lock_guard lock(impl_->mu);
    impl_->pending.clear();
    impl_->recent.clear();
    impl_->serial_out.clear();
    impl_->overflowed = true;
}

std::vector<Command> BoardPage::take()
{
    const std::lock_guard lock(impl_->mu);
    std::vector<Command> out(std::make_move_iterator(impl_->inbox.begin()), std::make_move_iterator(impl_->inbox.end()));
    impl_->inbox.clear();
    return out;
}

// Returns true at once if a command is already waiting, false if none came in time. The predicate
// also covers spurious wakeups. Nothing is removed; that is left to take().
bool BoardPage::wait(int timeout_ms)
{
    std::unique_lock lock(impl_->mu);
    return impl_->arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !impl_->inbox.empty(); });
}

std::size_t BoardPage::pages() const { return impl_->page_count; }
std::uint64_t BoardPage::refused() const { return impl_->refused; }

} // namespace trellow::sim::web
