#pragma once

#include <QObject>
#include <QString>
#include <QThread>

namespace tolvane::testing {

// One object of a fake D-Bus service on the session bus, under the service's well-known name.
// It serves from a thread of its own on a connection of its own, so code under test may call
// it with a blocking call from the main thread. Destroyed, it leaves the bus and ends its
// thread before the object it served goes: declare it after the object.
class FakeBusObject final {
public:
    struct Names {
        QString connectionPrefix; // the private connection's name, numbered per instance
        QString service;
        QString path;
        QString what;      // the object, as an error names it: "the watcher object"
        QString ownerHint; // who else may hold the name: "is a real tray running?"
    };

    FakeBusObject(QObject& object, Names names);
    ~FakeBusObject();
    FakeBusObject(const FakeBusObject&) = delete;
    FakeBusObject& operator=(const FakeBusObject&) = delete;

    // False, with the reason in `error`, when the bus or the name could not be had.
    bool start();
    const QString& error() const { return error_; }
    bool isServing() const { return registered_; }
    const QString& connectionName() const { return connectionName_; }

private:
    QObject& object_;
    Names names_;
    QThread thread_;
    QString connectionName_;
    QString error_;
    bool registered_ = false;
};

} // namespace tolvane::testing
