#pragma once

// A file selector that answers as the test scripts it and records what each dialog was asked.

#include "app/core/file_selector.h"

#include <QList>

#include <deque>
#include <functional>

namespace zavro::testing {

class FakeFileSelector : public FileSelector {
public:
    struct Request {
        bool save;
        QString suggestedName;
        QList<FileTypeGroup> groups;
    };

    QCoro::Task<std::optional<QString>> openFile(QList<FileTypeGroup> groups) override {
        requests.append({false, QString(), groups});
        if (onRequest) onRequest();
        co_return next();
    }
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName,
                                                 QList<FileTypeGroup> groups) override {
        requests.append({true, suggestedName, groups});
        if (onRequest) onRequest();
        co_return next();
    }

    // Each dialog takes the next answer; none (cancelled) once they run out.
    std::deque<std::optional<QString>> answers;
    QList<Request> requests;
    std::function<void()> onRequest;  // runs as each dialog opens

private:
    std::optional<QString> next() {
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace zavro::testing
