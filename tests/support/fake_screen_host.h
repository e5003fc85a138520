/*
 * The public fields are both script and record: a test fills routeAnswers, linkAnswers or
 * clipboard, drives the screen state, then reads what it showed, opened or copied. Work given to
 * afterNextFrame() waits until the test calls runNextFrame().
 */
#pragma once

// A screen host for widget-free screen states: records what the state shows and opens, and
// answers routes, the clipboard and links as the test sets them.

#include "app/core/ui/screen_host.h"

#include <QList>
#include <QMap>

#include <deque>
#include <utility>

namespace zavro::testing {

class FakeScreenHost : public ui::ScreenHost {
public:
    struct Snack {
        QString text;
        std::chrono::milliseconds duration;
        ui::SnackKind kind;
        bool hideCurrent;
    };

    bool mounted() const override { return isMounted; }
    void showSnack(const QString& text, std::chrono::milliseconds duration, ui::SnackKind kind,
                   bool hideCurrent) override {
        snacks.append({text, duration, kind, hideCurrent});
    }
    void hapticTap() override { ++haptics; }
    QCoro::Task<QVariant> openRoute(ui::RouteRequest request) override {
        openedRoutes.append(request.name);
        auto answer = routeAnswers.find(request.name);
        // A route without an answer is still recorded and yields an invalid QVariant.
        if (answer == routeAnswers.end()) co_return QVariant();
        // The function is called in place inside the map, so its entry must stay while the route
        // is open if it is a coroutine that uses captures.
        co_return co_await answer.value()(std::move(request));
    }
    void close(const QVariant& result) override {
        closedWith = result;
        closed = true;
        // From here mounted() is false, as for a screen that has gone.
        isMounted = false;
    }
    void afterNextFrame(std::function<void()> work) override {
        nextFrame.push_back(std::move(work));
    }
    std::optional<QString> clipboardText() const override { return clipboard; }
    QCoro::Task<void> setClipboardText(QString text) override {
        clipboard = std::move(text);
        co_return;
    }
    void copySensitiveText(const QString& text) override {
        clipboard = text;
        ++sensitiveCopies;
    }
    QCoro::Task<bool> openLink(QUrl link) override {
        links.append(link);
        // Scripted answers are used up in order: with linkAnswers {false}, the first link gets
        // false and the second gets defaultLinkAnswer.
        co_return linkAnswers.empty() ? defaultLinkAnswer : popFront(linkAnswers);
    }

    // Runs the work queued for the next frame.
    void runNextFrame() {
        // Taking the queue first means work queued by an item waits for the next call instead of
        // growing the list being walked.
        auto work = std::move(nextFrame);
        nextFrame.clear();
        for (auto& item : work) item();
    }

    bool isMounted = true;
    QList<Snack> snacks;
    int haptics = 0;
    QStringList openedRoutes;
    QMap<QString, std::function<QCoro::Task<QVariant>(ui::RouteRequest)>> routeAnswers;
    bool closed = false;
    QVariant closedWith;
    std::deque<std::function<void()>> nextFrame;
    std::optional<QString> clipboard;
    int sensitiveCopies = 0;
    QList<QUrl> links;
    std::deque<bool> linkAnswers;
    bool defaultLinkAnswer = true;

private:
    static bool popFront(std::deque<bool>& answers) {
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace zavro::testing
