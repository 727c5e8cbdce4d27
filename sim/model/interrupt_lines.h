// The chip's interrupt request lines as its blocks drive them and the NVIC
// samples them. A block holds its line asserted while one of its enabled
// flags is set, as the chip's peripherals do; the NVIC turns a level into a
// pending interrupt. The numbers are the positions in the firmware's vector
// table after the 16 system exceptions.
#pragma once

namespace trellow::sim {

enum class Irq : unsigned {
    Pss = 0,
    Cs = 1,
    Pcm = 2,
    WdtA = 3,
    Fpu = 4,
    Flctl = 5,
    EusciA0 = 16,
    Port1 = 35,
    Port2 = 36,
    Port3 = 37,
    Port4 = 38,
    Port5 = 39,
    Port6 = 40,
};

// Lines 0..40: the MSP432P401R's 41 interrupts.
inline constexpr unsigned kInterruptLines = 41;

class InterruptLines {
public:
    virtual ~InterruptLines() = default;
    virtual void set_line(Irq line, bool asserted) = 0;
};

// The lines as the blocks see them: they reach whatever samples them once
// it is connected (the chip connects its NVIC), and go nowhere until then,
// as in model tests of a single block.
class InterruptRouter final : public InterruptLines {
public:
    void connect(InterruptLines& sampler) { sampler_ = &sampler; }
    void set_line(Irq line, bool asserted) override
    {
        if (sampler_ != nullptr) sampler_->set_line(line, asserted);
    }

private:
    InterruptLines* sampler_ = nullptr;
};

} // namespace trellow::sim
