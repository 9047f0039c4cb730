#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

#include "base/async/Cancellation.h"
#include "dictation/TakePorts.h"

namespace tolvane {

template <class Port, class... Ports>
concept TakePortAmong = (std::same_as<Port, Ports> || ...);

// A take's ports, held for one synchronous stretch of a step: each is there by its type, and a
// helper that takes fewer is handed part of them.
template <class... Ports> class HeldPorts {
public:
    explicit HeldPorts(std::tuple<std::shared_ptr<Ports>...> ports) : ports_(std::move(ports)) {}
    // Part of more ports held, for a helper that takes fewer: implicit, as ports narrow freely.
    template <class... Wider>
    HeldPorts(const HeldPorts<Wider...>& wider) requires(!std::same_as<HeldPorts<Wider...>, HeldPorts> &&
                                                         (TakePortAmong<Ports, Wider...> && ...))
        : ports_(wider.template shared<Ports>()...) {}

    // Any one of the ports, by its type: implicit, so a step hands on the one a helper takes.
    template <class Port> operator Port&() const requires TakePortAmong<Port, Ports...> {
        return *std::get<std::shared_ptr<Port>>(ports_);
    }
    template <class Port>
    requires TakePortAmong<Port, Ports...>
    const std::shared_ptr<Port>& shared() const { return std::get<std::shared_ptr<Port>>(ports_); }

    TakeHistoryPort& history() const requires TakePortAmong<TakeHistoryPort, Ports...> { return *this; }
    TakeRecoveryPort& recovery() const requires TakePortAmong<TakeRecoveryPort, Ports...> { return *this; }
    TakeNoticePort& notice() const requires TakePortAmong<TakeNoticePort, Ports...> { return *this; }
    TakeInsertionPort& insertion() const requires TakePortAmong<TakeInsertionPort, Ports...> { return *this; }
    TakeLivePort& live() const requires TakePortAmong<TakeLivePort, Ports...> { return *this; }
    TakePolishPort& polish() const requires TakePortAmong<TakePolishPort, Ports...> { return *this; }
    const TakeTools& tools() const requires TakePortAmong<TakeToolsPort, Ports...> {
        return static_cast<TakeToolsPort&>(*this).tools();
    }

private:
    std::tuple<std::shared_ptr<Ports>...> ports_;
};

// A step's hold on the program that runs its take, through the ports it uses and no others: a
// step that needs less than its caller is handed part of the caller's reach. Held weakly, as the
// program may go while a take finishes: `lock()` answers the ports while the program is there,
// for the step's synchronous part only, never across a wait; gone, nothing. Main thread only.
template <class... Ports> class TakeReach {
public:
    using Held = HeldPorts<Ports...>;

    TakeReach() = default;
    // The program itself (its take host), reached as `Ports`: implicit, as the controller hands its
    // host to a step.
    template <class Host>
    TakeReach(const std::weak_ptr<Host>& host) requires(std::derived_from<Host, Ports>&&...)
        : ports_(std::weak_ptr<Ports>(host)...) {}
    template <class Host>
    TakeReach(const std::shared_ptr<Host>& host) requires(std::derived_from<Host, Ports>&&...)
        : ports_(std::weak_ptr<Ports>(host)...) {}
    // Part of a wider reach, for a step that uses less: implicit, as a reach narrows freely.
    template <class... Wider>
    TakeReach(const TakeReach<Wider...>& wider) requires(!std::same_as<TakeReach<Wider...>, TakeReach> &&
                                                         (TakePortAmong<Ports, Wider...> && ...))
        : ports_(wider.template weak<Ports>()...) {}

    // The ports while the program is there; none once it has gone.
    std::optional<Held> lock() const {
        std::tuple<std::shared_ptr<Ports>...> held{std::get<std::weak_ptr<Ports>>(ports_).lock()...};
        if (!(std::get<std::shared_ptr<Ports>>(held) && ...))
            return std::nullopt;
        return Held(std::move(held));
    }
    // The ports, for a step that cannot go on without them (always there when it returns): gone,
    // the step ends as cancelled.
    std::optional<Held> lockOrStop() const {
        std::optional<Held> held = lock();
        if (!held)
            throw CancellationError();
        return held;
    }
    bool expired() const { return (std::get<std::weak_ptr<Ports>>(ports_).expired() || ...); }

    template <class Port>
    requires TakePortAmong<Port, Ports...>
    const std::weak_ptr<Port>& weak() const { return std::get<std::weak_ptr<Port>>(ports_); }

private:
    std::tuple<std::weak_ptr<Ports>...> ports_;
};

} // namespace tolvane
