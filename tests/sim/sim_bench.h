// Drives the instrument engine message by message on a made-up clock.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/sim_options.h"
#include "tests/sim/sim_blocks.h"

struct Bench {
    Instrument in;
    int64_t t_us = 0;

    explicit Bench(const std::vector<std::string>& words = {})
    {
        SimOptions o;
        std::string error;
        EXPECT_EQ(sim_parse_options(words, &o, &error), 0) << error;
        instrument_reset(in, o.instrument);
    }

    // Sends a message at host_baud, 1 ms after the previous one; returns
    // the replies it brought.
    std::vector<InstrumentReply> send(const Bytes& m, uint32_t host_baud)
    {
        t_us += 1000;
        for (uint8_t b : m)
            instrument_byte(in, b, host_baud, t_us += 100);
        return instrument_take_replies(in);
    }
    // The one reply to m, or empty.
    Bytes ask(const Bytes& m, uint32_t host_baud)
    {
        auto replies = send(m, host_baud);
        EXPECT_LE(replies.size(), 1u);
        return replies.empty() ? Bytes{} : replies[0].bytes;
    }
    void handshake(uint8_t value, uint8_t channel = 0)
    {
        ASSERT_FALSE(ask(IDENTITY_REQUEST, 38400).empty());
        ASSERT_FALSE(ask(rate_change(channel, 0x7F), 38400).empty());
        ASSERT_FALSE(ask(rate_change(channel, value), 38400).empty());
    }
    // Sends every packet; returns the status codes answered (-1: none).
    std::vector<int> load(const std::vector<Bytes>& blocks, uint32_t baud)
    {
        std::vector<int> codes;
        for (const Bytes& b : blocks) {
            Bytes r = ask(b, baud);
            codes.push_back(r.size() > 5 ? r[5] : -1);
        }
        return codes;
    }
};

