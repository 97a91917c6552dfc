#pragma once

// The program's private window messages, posted through Window::Post. Here,
// below every layer that posts or handles one: the serial port's receive
// thread as much as the window handlers.
constexpr unsigned WM_USER_BASE = 0x400;
constexpr unsigned WM_DATA_ARRIVED = WM_USER_BASE + 900;  // 0x784: bytes wait in the port's driver
constexpr unsigned WM_RUN_ENDED = WM_USER_BASE + 501;     // 0x5F5: the download thread has finished
constexpr unsigned WM_LOAD_RETRY = WM_USER_BASE + 502;    // 0x5F6: Load pressed while the last run's thread was still ending
constexpr unsigned WM_STOP_REQUESTED = WM_USER_BASE + 503; // 0x5F7: a stop signal from outside (Done answered Yes)
constexpr unsigned WM_DEVICES_CHANGED = WM_USER_BASE + 504; // 0x5F8: serial devices may have come or gone
