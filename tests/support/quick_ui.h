#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// Driving a real QML view as a user does: items found by object name through
// the visual tree (list delegates and popups on the overlay are visual
// children only), clicked at their centre, and typed into.
namespace QuickUi {

inline QQuickItem *find(QQuickItem *from, const QString &objectName)
{
    if (!from)
        return nullptr;
    if (from->objectName() == objectName)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = find(child, objectName))
            return found;
    }
    return nullptr;
}

inline QQuickItem *find(QQuickWindow *window, const QString &objectName)
{
    return find(window->contentItem(), objectName);
}

inline QList<QQuickItem *> findAll(QQuickItem *from, const QString &objectName)
{
    QList<QQuickItem *> found;
    if (!from)
        return found;
    if (from->objectName() == objectName)
        found.append(from);
    for (QQuickItem *child : from->childItems())
        found += findAll(child, objectName);
    return found;
}

// The items of that name the user can see (a view's pooled or cached
// delegates and closed popups left out).
inline QList<QQuickItem *> findVisible(QQuickItem *from, const QString &objectName)
{
    QList<QQuickItem *> found = findAll(from, objectName);
    found.removeIf([](QQuickItem *item) { return !item->isVisible(); });
    return found;
}

inline void click(QQuickWindow *window, QQuickItem *target, Qt::MouseButton button = Qt::LeftButton)
{
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, button, {}, centre.toPoint());
}

// Scrolls the list (any Flickable) that holds item so that item stands in
// the middle of its view.
inline void scrollIntoView(QQuickItem *item)
{
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        auto *content = up->property("contentItem").value<QQuickItem *>();
        if (!up->inherits("QQuickFlickable") || !content)
            continue;
        const QPointF centre
            = item->mapToItem(content, QPointF(item->width() / 2, item->height() / 2));
        up->setProperty("contentY", centre.y() - up->height() / 2);
        return;
    }
}

// Latin text only: one key press per character.
inline void type(QQuickWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace QuickUi
