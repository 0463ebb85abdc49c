// Integer handles for records shared between threads, each with its own lock.
//
// Slots live in blocks of 1000, chained in order; a block is never freed while the table
// lives, so a slot's address is stable. A handle is block * 1000 + slot + 1 (never 0). A new
// record takes the first slot never used or freed, adding a block when all are full. A handle
// that names no slot in use is refused by every operation.
//
// Threads and locks: the table lock guards the chain of blocks, the slot marks and the record
// pointers; each slot's own lock serialises the operations on its record and is held while
// `with` and `release` run their function. Lock order: a slot's lock, then the table lock
// (`add` takes only the table lock), so the two never wait for each other.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zemlo::download {

template <typename Record>
class HandleTable {
  public:
    static constexpr std::int32_t kBlockSlots = 1000;

    // Stores a record; returns its handle, or 0 when no slot can be had.
    std::int32_t add(Record record) {
        auto stored = std::make_unique<Record>(std::move(record));
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t b = 0; b <= blocks_.size(); ++b) {
            if (b == blocks_.size()) {
                if (blocks_.size() >= kMaxBlocks) return 0;
                blocks_.push_back(std::make_unique<Block>());
            }
            Block& block = *blocks_[b];
            for (std::int32_t s = 0; s < kBlockSlots; ++s) {
                Slot& slot = block.slots[s];
                if (slot.mark == Mark::InUse) continue;
                slot.record = std::move(stored);
                slot.mark = Mark::InUse;
                return static_cast<std::int32_t>(b) * kBlockSlots + s + 1;
            }
        }
        return 0;
    }

    // Runs `fn(Record&)` with the slot's lock held; false (and `fn` not run) when the handle
    // names no slot in use.
    template <typename Fn>
    bool with(std::int32_t handle, Fn&& fn) {
        Slot* slot = find(handle);
        if (!slot) return false;
        std::lock_guard<std::mutex> slot_lock(slot->mutex);
        Record* record = record_in_use(*slot);  // freed while we waited: none
        if (!record) return false;
        fn(*record);
        return true;
    }

    // Runs `fn(Record&)` with the slot's lock held, then frees the slot. False when the handle
    // names no slot in use.
    template <typename Fn>
    bool release(std::int32_t handle, Fn&& fn) {
        Slot* slot = find(handle);
        if (!slot) return false;
        std::lock_guard<std::mutex> slot_lock(slot->mutex);
        return release_slot(*slot, fn);
    }

    // Runs `fn(Record&)` on every record in use and frees its slot.
    template <typename Fn>
    void release_all(Fn&& fn) {
        std::vector<Block*> blocks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& block : blocks_) blocks.push_back(block.get());
        }
        for (Block* block : blocks) {
            for (Slot& slot : block->slots) {
                std::lock_guard<std::mutex> slot_lock(slot.mutex);
                release_slot(slot, fn);
            }
        }
    }

  private:
    static constexpr std::size_t kMaxBlocks = 2000000;  // handles stay within int32
    enum class Mark { NeverUsed, InUse, Freed };
    struct Slot {
        std::mutex mutex;
        Mark mark = Mark::NeverUsed;
        std::unique_ptr<Record> record;
    };
    struct Block {
        Slot slots[kBlockSlots];
    };

    Slot* find(std::int32_t handle) {
        if (handle <= 0) return nullptr;
        const auto index = static_cast<std::size_t>(handle - 1);
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t b = index / kBlockSlots;
        if (b >= blocks_.size()) return nullptr;
        Slot& slot = blocks_[b]->slots[index % kBlockSlots];
        return slot.mark == Mark::InUse ? &slot : nullptr;
    }

    // The slot's record when it is in use. The caller holds the slot's lock.
    Record* record_in_use(Slot& slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        return slot.mark == Mark::InUse ? slot.record.get() : nullptr;
    }

    // Runs `fn` on the record and frees the slot. The caller holds the slot's lock, so the
    // record stays in use (no `add` takes the slot) until it is marked freed here.
    template <typename Fn>
    bool release_slot(Slot& slot, Fn& fn) {
        Record* record = record_in_use(slot);
        if (!record) return false;
        fn(*record);
        std::unique_ptr<Record> gone;
        std::lock_guard<std::mutex> lock(mutex_);
        gone = std::move(slot.record);
        slot.mark = Mark::Freed;
        return true;
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Block>> blocks_;
};

}  // namespace zemlo::download
