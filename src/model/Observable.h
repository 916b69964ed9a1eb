// Observable state: every assignment tells the owner's observers of a coming change,
// before the value is stored and also when it is unchanged. Observers then read the
// current values (the panel coalesces and rebuilds on the next turn of the loop).
// Main thread only; nothing here locks.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace stillhand {

class ObservableObject {
 public:
  using Observer = std::function<void()>;

  // Ends the subscription when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(ObservableObject* owner, std::size_t id) : owner_(owner), id_(id) {}
    Subscription(Subscription&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = other.id_;
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
      if (owner_) owner_->unsubscribe(id_);
      owner_ = nullptr;
    }

   private:
    ObservableObject* owner_ = nullptr;
    std::size_t id_ = 0;
  };

  ObservableObject() = default;
  ObservableObject(const ObservableObject&) = delete;
  ObservableObject& operator=(const ObservableObject&) = delete;

  [[nodiscard]] Subscription subscribe(Observer observer) {
    observers_.push_back({++lastId_, std::move(observer)});
    return Subscription(this, lastId_);
  }

  // Sent before every assignment to one of the object's properties.
  void willChange() {
    // Index loop: an observer may subscribe another while being told.
    for (std::size_t i = 0; i < observers_.size(); ++i) {
      if (observers_[i].observer) observers_[i].observer();
    }
  }

 private:
  struct Entry {
    std::size_t id;
    Observer observer;
  };

  void unsubscribe(std::size_t id) {
    std::erase_if(observers_, [id](const Entry& e) { return e.id == id; });
  }

  std::vector<Entry> observers_;
  std::size_t lastId_ = 0;
};

// One observable property of an ObservableObject.
template <class T>
class Observable {
 public:
  Observable(ObservableObject& owner, T initial) : owner_(owner), value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return value_; }
  operator const T&() const { return value_; }  // NOLINT: reads are plain reads

  void set(T value) {
    owner_.willChange();
    value_ = std::move(value);
  }
  Observable& operator=(T value) {
    set(std::move(value));
    return *this;
  }

 private:
  ObservableObject& owner_;
  T value_;
};

}  // namespace stillhand
