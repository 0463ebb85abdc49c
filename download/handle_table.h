// Integer handles for records shared between threads, each with its own lock.
//
// Slots live in blocks of 1000, chained in order; a block is never freed while the table
// lives, so a slot's address is stable. A handle is block * 1000 + slot + 1 (never 0). A new
// record takes the first slot never used or freed, adding a block when all are full. A handle
// that names no slot in use is refused by every operation.
//
// Threads and locks: the table lock guards the chain of blocks; a slot's mark changes only with
// both the table lock and the slot's own lock held. Each slot's lock serialises the operations
// on its record and is held while `with` and `release` run. `add` takes the lock of a slot not
// in use while holding the table lock, and `release` takes the table lock while holding the
// lock of a slot in use, so the two never wait for each other.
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
                // A slot is marked in use only with its own lock held, so no operation sees a
                // half-stored record.
                std::lock_guard<std::mutex> slot_lock(slot.mutex);
                slot.record = std::make_unique<Record>(std::move(record));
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
        if (slot->mark != Mark::InUse) return false;  // freed while we waited
        fn(*slot->record);
        return true;
    }

    // Runs `fn(Record&)` with the slot's lock held, then frees the slot. False when the handle
    // names no slot in use.
    template <typename Fn>
    bool release(std::int32_t handle, Fn&& fn) {
        Slot* slot = find(handle);
        if (!slot) return false;
        std::lock_guard<std::mutex> slot_lock(slot->mutex);
        if (slot->mark != Mark::InUse) return false;
        fn(*slot->record);
        slot->record.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        slot->mark = Mark::Freed;
        return true;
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
                if (slot.mark != Mark::InUse) continue;
                fn(*slot.record);
                slot.record.reset();
                std::lock_guard<std::mutex> lock(mutex_);
                slot.mark = Mark::Freed;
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

    std::mutex mutex_;
    std::vector<std::unique_ptr<Block>> blocks_;
};

}  // namespace zemlo::download
