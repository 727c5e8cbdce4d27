// The MSP432P401R's modelled blocks, wired to each other as on the chip: the
// calibration table feeds the clock system, the clock system times the
// watchdog, the UART and SysTick, port 1 decides whether the UART's transmit
// line reaches its pin, and the NVIC samples every block's interrupt line.
// The board and the model tests both build the chip from here, so they
// cannot wire it differently.
#pragma once

#include <initializer_list>
#include <stdexcept>

#include "sim/chip/memory_map.h"
#include "sim/blocks/cs.h"
#include "sim/blocks/dio.h"
#include "sim/blocks/eusci_a.h"
#include "sim/blocks/flctl.h"
#include "sim/scs/fpu_control.h"
#include "sim/scs/nvic.h"
#include "sim/model/peripheral.h"
#include "sim/scs/scb.h"
#include "sim/scs/scnscb.h"
#include "sim/blocks/sysctl.h"
#include "sim/scs/systick.h"
#include "sim/blocks/tlv.h"
#include "sim/blocks/wdt_a.h"

namespace trellow::sim {

// The models and the map must agree on where each block sits.
static_assert(region(Device::Tlv).base == Tlv::kBase && region(Device::Tlv).size == Tlv::kWindow);
static_assert(region(Device::EusciA0).base == EusciA::kBase && region(Device::EusciA0).size == EusciA::kWindow);
static_assert(region(Device::WdtA).base == WdtA::kBase && region(Device::WdtA).size == WdtA::kWindow);
static_assert(region(Device::Dio).base == Dio::kBase && region(Device::Dio).size >= Dio::kWindow);
static_assert(region(Device::Cs).base == Cs::kBase && region(Device::Cs).size == Cs::kWindow);
static_assert(region(Device::Flctl).base == Flctl::kBase && region(Device::Flctl).size == Flctl::kWindow);
static_assert(region(Device::Scb).base == Scb::kBase && region(Device::Scb).size == Scb::kWindow);
static_assert(region(Device::Sysctl).base == Sysctl::kBase && region(Device::Sysctl).size == Sysctl::kWindow);
static_assert(region(Device::Nvic).base == Nvic::kBase && region(Device::Nvic).size == Nvic::kWindow);
static_assert(region(Device::Stir).base == Stir::kBase && region(Device::Stir).size == Stir::kWindow);
static_assert(region(Device::SysTick).base == SysTick::kBase && region(Device::SysTick).size == SysTick::kWindow);
static_assert(region(Device::ScnScb).base == SystemControl::kBase &&
              region(Device::ScnScb).size == SystemControl::kWindow);
static_assert(region(Device::Fpu).base == FpuControl::kBase && region(Device::Fpu).size == FpuControl::kWindow);

struct Chip {
    explicit Chip(PeripheralContext& ctx)
        : nvic{ctx}, stir{ctx, nvic}, tlv{ctx}, cs{ctx, tlv}, wdt{ctx, cs}, sysctl{ctx}, flctl{ctx}, dio{ctx},
          uart{ctx, cs, [this] { return dio.uart_tx_routed(); }, [this] { return dio.uart_rx_routed(); }}, scb{ctx, nvic}, systick{ctx, nvic}, scnscb{ctx},
          fpu{ctx}
    {
        ctx.lines.connect(nvic);
    }
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Power-on reset of every block, inputs first. The clock must have been
    // reset before: the watchdog schedules its first timeout on it.
    void reset()
    {
        for (Peripheral* p : std::initializer_list<Peripheral*>{&nvic, &stir, &tlv, &cs, &wdt, &sysctl, &flctl, &dio,
                                                                &uart, &scb, &systick, &scnscb, &fpu})
            p->reset();
    }

    // The model answering in a device's region of the memory map; memory
    // without a model (flash, SRAM) is a logic error.
    Peripheral& at(Device device)
    {
        switch (device) {
        case Device::Tlv: return tlv;
        case Device::EusciA0: return uart;
        case Device::WdtA: return wdt;
        case Device::Dio: return dio;
        case Device::Cs: return cs;
        case Device::Flctl: return flctl;
        case Device::Scb: return scb;
        case Device::Sysctl: return sysctl;
        case Device::Nvic: return nvic;
        case Device::Stir: return stir;
        case Device::SysTick: return systick;
        case Device::ScnScb: return scnscb;
        case Device::Fpu: return fpu;
        case Device::Flash:
        case Device::Sram: break;
        }
        throw std::logic_error("no model for a memory region");
    }

    // In construction order: each block's inputs come before it.
    Nvic nvic;
    Stir stir;
    Tlv tlv;
    Cs cs;
    WdtA wdt;
    Sysctl sysctl;
    Flctl flctl;
    Dio dio;
    EusciA uart;
    Scb scb;
    SysTick systick;
    SystemControl scnscb;
    FpuControl fpu;
};

} // namespace trellow::sim
