// A stand-in for the controller's side of the event channel: the six blocks, a published
// window whose handle stands in "RUDARA", and a record of every event the window took
// (with the text of its block). An unanswering controller publishes its window but never
// handles a message.
#pragma once

#include "controller/msSyncObjs.h"
#include "platform/Messages.h"
#include "server/EventChannel.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tw::testing {

using Event = std::pair<WPARAM, std::string>;

class FakeController {
public:
    explicit FakeController(bool answering = true) {
        for (int i = 0; i < 6; ++i)
            blocks_[i] = std::make_unique<TSharedMemory>(
                kEventBlockNames[i], i == 0 ? kHandleBlockSize : kEventBlockSize);
        std::promise<HWND> made;
        auto future = made.get_future();
        thread_ = std::thread([this, answering, &made] {
            HWND window = AllocateHWnd([this](HWND w, UINT message, WPARAM code, LPARAM l) {
                if (message == WM_SERVER_EVENT)
                    Record(code);
                return DefWindowProc(w, message, code, l);
            });
            PublishWindow(window);
            made.set_value(window);
            while (!stop_) {
                if (answering) {
                    WaitMessage(20);
                    ProcessMessages();
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            DeallocateHWnd(window);
        });
        window_ = future.get();
        SetWindowInBlock(window_);
    }
    ~FakeController() {
        stop_ = true;
        thread_.join();
    }
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    HWND Window() const { return window_; }
    void SetWindowInBlock(HWND window) {
        auto* bytes = static_cast<unsigned char*>(blocks_[0]->Data());
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<unsigned char>(window >> (8 * i));
    }
    std::vector<Event> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits up to 20 seconds for an event of code; true when one came.
    bool WaitForEvent(WPARAM code) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const Event& event : events_)
                if (event.first == code)
                    return true;
            return false;
        });
    }

private:
    void Record(WPARAM code) {
        std::string text;
        if (int index = EventBlockIndex(static_cast<int>(code)); index >= 0) {
            // Copy the whole block first, as the controller does, then take the text.
            TEventBlock copy;
            std::memcpy(copy.data(), blocks_[index]->Data(), copy.size());
            text = EventBlockText(copy);
        }
        std::lock_guard lock(mutex_);
        events_.emplace_back(code, text);
        changed_.notify_all();
    }

    std::unique_ptr<TSharedMemory> blocks_[kEventBlockCount];
    std::thread thread_;
    std::atomic<bool> stop_{false};
    HWND window_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

} // namespace tw::testing
