// libFuzzer target for the GDB stub: any bytes from gdb's side of the
// connection must be served and answered, never crash, hang or grow memory
// without bound. The input is the whole byte stream of one session, served
// by a Stub over the shipped image, with every reply acknowledged as gdb
// would. A continue is interrupted at once (as if gdb's interrupt byte came
// with it), so that an input's time stays bounded; steps, resets, memory,
// registers, breakpoints and watchpoints act on the board as they would.
// Built and run by bench/run-fuzz.sh (target "stub"), not by the normal build.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/board/board.h"
#include "sim/debug/gdb_stub.h"

namespace {

class FuzzStream final : public trellow::sim::gdb::ByteStream {
public:
    FuzzStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<char> read() override
    {
        // gdb acknowledges each reply: the ack comes before the input goes on.
        if (pending_ack_) {
            pending_ack_ = false;
            return '+';
        }
        if (at_ == size_) return std::nullopt;
        return static_cast<char>(data_[at_++]);
    }
    void write(std::string_view bytes) override
    {
        if (bytes.size() > 1 && bytes.front() == '$') pending_ack_ = true;
    }
    void watch(std::atomic<bool>& stop) override { stop = true; }
    void unwatch() override {}

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool pending_ack_ = false;
};

// One board for the process, powered up afresh for each input: opening
// the engine costs more than most inputs do.
trellow::sim::Board& board()
{
    static const std::unique_ptr<trellow::sim::Board> b = [] {
        const char* image = std::getenv("TRELLOW_FUZZ_IMAGE");
        return std::make_unique<trellow::sim::Board>(image ? image : "build/firmware/trellow.elf");
    }();
    return *b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    trellow::sim::Board& b = board();
    b.reset();
    FuzzStream stream(data, size);
    trellow::sim::gdb::Stub(b, stream).serve();
    return 0;
}
