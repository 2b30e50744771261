// Line speeds as the kernel holds them: the standard rates by their termios codes,
// and any other rate by number where the driver takes it. Kept apart from
// <termios.h>, whose structure clashes with the kernel's own.
#pragma once

namespace vandro {

// Sets the device's input and output speed to bitsPerSecond and leaves every other
// setting as it is. False when the device refuses the request.
bool setDeviceSpeed(int fd, unsigned bitsPerSecond);
// The highest standard rate at or below bitsPerSecond (the lowest for anything
// below it): what a driver that refuses a rate by number runs at instead.
unsigned standardRateAtOrBelow(unsigned bitsPerSecond);
// Sets the device to standardRateAtOrBelow(bitsPerSecond) by its code alone, through
// the older request that every driver knows. False when the device refuses.
bool setDeviceStandardSpeed(int fd, unsigned bitsPerSecond);
// The output speed the device reports it runs at; 0 when it cannot tell.
unsigned deviceSpeed(int fd);
// When a read or a poll of the device sees received bytes: VMIN (`minimum`, 0 to
// 255) and VTIME (`tenths` of a second). With a time of 0 a poll waits for the
// minimum; with a minimum of 0 a blocking read returns after the time if nothing came.
// Every other setting stays as it is. False when the device refuses.
bool setDeviceWake(int fd, unsigned minimum, unsigned tenths);

}  // namespace vandro
