#include "tests/support/serial_port_row.h"

#include <gtest/gtest.h>

void expect_serial_port(const SerialPort& port, const SerialPortRow& row, const std::string& device)
{
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(port.name, row.name);
    EXPECT_EQ(port.device, device);
    EXPECT_EQ(port.usb, row.usb);
    EXPECT_EQ(port.vendor_id, row.vendor_id);
    EXPECT_EQ(port.product_id, row.product_id);
    EXPECT_STREQ(port.serial, row.serial);
    EXPECT_STREQ(port.product, row.product);
    EXPECT_STREQ(port.by_id, "");
    EXPECT_FALSE(port.console);
    EXPECT_EQ(port.bluetooth, row.bluetooth);
}
