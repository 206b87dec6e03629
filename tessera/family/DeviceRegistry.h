#pragma once
// The live device objects of one family by key (an address or a creation text), shared by both
// families. Every access takes the registry's lock, so listing on one thread and releasing on
// another never meet inside the map; the objects themselves are the family's.
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace TESSERA {

template <typename Device>
class DeviceRegistry {
  public:
    // The device registered under key, or null.
    Device* find(const std::string& key) const {
        std::lock_guard<std::mutex> g(lock_);
        const auto it = devices_.find(key);
        return it == devices_.end() ? nullptr : it->second;
    }

    // Registers device under key; false (nothing changed) when the key is taken.
    bool add(const std::string& key, Device* device) {
        std::lock_guard<std::mutex> g(lock_);
        return devices_.emplace(key, device).second;
    }

    // The device under key; when there is none, make() creates it (under the lock, so two
    // listings never create two objects for one key) and it is registered.
    template <typename Make>
    Device* findOrAdd(const std::string& key, Make&& make) {
        std::lock_guard<std::mutex> g(lock_);
        Device*& device = devices_[key];
        if (device == nullptr) {
            try {
                device = make();
            } catch (...) {
                devices_.erase(key);
                throw;
            }
        }
        return device;
    }

    // Removes the entry under key when it is this device's (another object of the same address
    // keeps its entry).
    void remove(const std::string& key, const Device* device) {
        std::lock_guard<std::mutex> g(lock_);
        const auto it = devices_.find(key);
        if (it != devices_.end() && it->second == device) devices_.erase(it);
    }

    // The registered devices in key order, as they are now.
    std::vector<Device*> snapshot() const {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Device*> all;
        all.reserve(devices_.size());
        for (const auto& entry : devices_) all.push_back(entry.second);
        return all;
    }

  private:
    mutable std::mutex lock_;
    std::map<std::string, Device*> devices_;
};

}  // namespace TESSERA
