// The emulated instrument as an in-process peer of the virtual machine, for
// tests that run the program against it on the virtual clock.
//
//   vm_start();
//   SimPeer sim(1, {"--rate", "38400", "--drop-reply", "2"});
//   vm_attach_peer(1, &sim);
//   ... run the program on COM1 ...
//   EXPECT_TRUE(sim.instrument().load_intact);
//
// Options are q7sim's own words (sim_options.h); those about files and the
// line itself (--save, --device, --repeat ...) are accepted and ignored.
// Each byte from the host is heard at the speed of the host's last line
// setting (a frame other than 8N1 is noise); replies go out with
// vm_peer_send at the times the instrument gives them, and --vanish-at ends
// the device with vm_peer_vanish.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "virtual/virtual_machine.h"

class SimPeer : public VirtualPeer {
public:
    // Bad options are a fault of the test: they are printed and abort.
    explicit SimPeer(int com = 1, const std::vector<std::string>& options = {});
    SimPeer(int com, const InstrumentConfig& config);

    // Everything the instrument heard, answered and kept (records, stream,
    // load_intact, rates_used, restart_seen ...).
    const Instrument& instrument() const { return instrument_; }
    // The received file as --save writes it.
    std::vector<uint8_t> saved_image() const { return instrument_saved_image(instrument_); }
    // Every scripted fault came to pass (--expect-scenario's verdict).
    bool scenario_done() const;

    int com() const { return com_; }
    uint32_t baud() const { return baud_; }
    bool host_holds() const { return holds_; }
    int opens() const { return opens_; }
    int closes() const { return closes_; }

    void on_open(int64_t t_us) override;
    void on_close(int64_t t_us) override;
    void on_line_settings(uint32_t baud, uint8_t line_control, int64_t t_us) override;
    void on_byte_from_host(uint8_t byte, int64_t t_us) override;

private:
    static void vanish(void* self);

    Instrument instrument_;
    int com_;
    uint32_t baud_ = 0;
    bool frame_8n1_ = true;
    bool holds_ = false;
    int opens_ = 0;
    int closes_ = 0;
};
