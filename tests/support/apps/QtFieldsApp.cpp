// A small Qt Widgets application whose fields the desktop tests write into. It answers
// commands on stdin so a test can read the fields without the port under test.
//   focus NAME | set NAME HEX CARET | select NAME START LENGTH | get NAME | quit
// Names: line, text, readonly, password. Texts travel as hex of their UTF-8 bytes;
// offsets are Qt's own (UTF-16 units). Every command answers one line.
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string hex(const QString& text) {
    return text.isEmpty() ? "-" : text.toUtf8().toHex().toStdString();
}

QString unhex(const std::string& hexText) {
    return QString::fromUtf8(QByteArray::fromHex(QByteArray::fromStdString(hexText)));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Tolvane Qt fields");
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit;
    auto* text = new QTextEdit;
    auto* readOnly = new QLineEdit("do not touch");
    readOnly->setReadOnly(true);
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    for (QWidget* w : {static_cast<QWidget*>(line), static_cast<QWidget*>(text), static_cast<QWidget*>(readOnly),
                       static_cast<QWidget*>(password)})
        layout->addWidget(w);
    line->setAccessibleName("line");
    text->setAccessibleName("text");
    readOnly->setAccessibleName("readonly");
    password->setAccessibleName("password");
    const std::map<std::string, QWidget*> fields{{"line", line}, {"text", text}, {"readonly", readOnly}, {"password", password}};
    window.resize(500, 400);
    window.show();

    auto answer = [](const std::string& reply) {
        std::cout << reply << std::endl;
    };
    auto describe = [&](QWidget* w) {
        std::ostringstream out;
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
            const int length = edit->hasSelectedText() ? int(edit->selectedText().size()) : 0;
            out << "value " << hex(edit->text()) << " " << start << " " << length;
        } else if (auto* area = qobject_cast<QTextEdit*>(w)) {
            const auto cursor = area->textCursor();
            out << "value " << hex(area->toPlainText()) << " " << cursor.selectionStart() << " "
                << cursor.selectionEnd() - cursor.selectionStart();
        }
        out << " focus " << (w->hasFocus() ? 1 : 0);
        return out.str();
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::istringstream command(pending.substr(0, newline));
            pending.erase(0, newline + 1);
            std::string verb, name;
            command >> verb >> name;
            if (verb == "quit") {
                answer("ok");
                app.quit();
                return;
            }
            const auto field = fields.find(name);
            if (field == fields.end()) {
                answer("error unknown field");
                continue;
            }
            QWidget* w = field->second;
            if (verb == "focus") {
                window.activateWindow();
                w->setFocus(Qt::OtherFocusReason);
                answer("ok");
            } else if (verb == "set") {
                std::string value;
                int caret = 0;
                command >> value >> caret;
                if (value == "-")
                    value.clear();
                if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                    edit->setText(unhex(value));
                    edit->setCursorPosition(caret);
                } else if (auto* area = qobject_cast<QTextEdit*>(w)) {
                    area->setPlainText(unhex(value));
                    auto cursor = area->textCursor();
                    cursor.setPosition(caret);
                    area->setTextCursor(cursor);
                }
                answer("ok");
            } else if (verb == "select") {
                int start = 0, length = 0;
                command >> start >> length;
                if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                    edit->setSelection(start, length);
                } else if (auto* area = qobject_cast<QTextEdit*>(w)) {
                    auto cursor = area->textCursor();
                    cursor.setPosition(start);
                    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
                    area->setTextCursor(cursor);
                }
                answer("ok");
            } else if (verb == "get") {
                answer(describe(w));
            } else {
                answer("error unknown command");
            }
        }
    });
    std::cout << "ready " << getpid() << std::endl;
    return app.exec();
}
