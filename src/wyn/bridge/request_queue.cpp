/*
 * Implements the bounded queue with one mutex and two condition variables; each side wakes the
 * other after unlocking. Closing an end sets its flag and wakes every waiter on the other side.
 */
#include "wyn/bridge/request_queue.hpp"

namespace wyn::bridge {
namespace {

// Senders block once 8 requests are waiting.
constexpr std::size_t kQueueCapacity = 8;

}  // namespace

bool RequestQueue::send(AgentRequest&& request) {
  std::unique_lock lock(mu_);
  not_full_.wait(lock, [&] { return receiver_gone_ || items_.size() < kQueueCapacity; });
  if (receiver_gone_) return false;
  items_.push_back(std::move(request));
  lock.unlock();
  not_empty_.notify_one();
  return true;
}

std::optional<AgentRequest> RequestQueue::receive() {
  std::unique_lock lock(mu_);
  not_empty_.wait(lock, [&] { return senders_gone_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  AgentRequest request = std::move(items_.front());
  items_.pop_front();
  lock.unlock();
  not_full_.notify_one();
  return request;
}

void RequestQueue::close_senders() {
  {
    std::lock_guard lock(mu_);
    senders_gone_ = true;
  }
  not_empty_.notify_all();
}

void RequestQueue::close_receiver() {
  std::deque<AgentRequest> dropped;
  {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    // Swapped out under the lock and destroyed after it, so each dropped request's reply sender
    // closes its channel without the queue's mutex held.
    dropped.swap(items_);
  }
  not_full_.notify_all();
}

}  // namespace wyn::bridge
