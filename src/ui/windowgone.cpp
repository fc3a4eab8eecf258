#include "windowgone.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstring>

namespace tavrin {

namespace {

// The X protocol's DestroyNotify: code 17 in the first byte (the top bit marks a sent event),
// the destroyed window as 32 bits at offset 8.
constexpr std::uint8_t DestroyNotify = 17;
constexpr std::size_t WindowOffset = 8;

} // namespace

WindowGone::WindowGone(QWidget &window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    if (QGuiApplication::platformName() == u"xcb")
        QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowGone::~WindowGone()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowGone::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *bytes = static_cast<const std::uint8_t *>(message);
    if ((bytes[0] & 0x7f) != DestroyNotify || !m_window.testAttribute(Qt::WA_WState_Created))
        return false;
    std::uint32_t destroyed;
    std::memcpy(&destroyed, bytes + WindowOffset, sizeof destroyed);
    if (destroyed == std::uint32_t(m_window.winId()))
        emit gone();
    return false;
}

} // namespace tavrin
