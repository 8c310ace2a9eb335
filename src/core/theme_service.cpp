/*
 * Keeps the theme mode, the accent and the desktop's colour scheme in one shared object and
 * derives the interface's colours from them. load() reads the stored choice, subscribes to the
 * desktop's changes and starts one asynchronous portal read; both portal paths end in
 * setDesktopScheme(). Nothing derived is cached: isDark() decides the brightness on each call,
 * palette() picks one of two constant tables by it, and the theme maps are rebuilt from the
 * accent. The changed() signal therefore has to follow a change of these inputs, or QML bindings
 * keep showing old colours.
 */
#include "core/theme_service.h"

#include "core/config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QCoro/QCoroDBusPendingCall>
#include <QPalette>
#include <QQmlEngine>
#include <algorithm>

// Created on first use and not deleted here, so the reference stays valid through shutdown,
// whatever order other statics are destroyed in.
ThemeService &ThemeService::instance()
{
    static ThemeService *service = new ThemeService();
    return *service;
}

// Hands the QML engine the same object that C++ code gets from instance(), so both sides see one
// state.
ThemeService *ThemeService::create(QQmlEngine *, QJSEngine *)
{
    ThemeService *service = &instance();
    // Without explicit C++ ownership the engine could delete the singleton when it is torn down,
    // while instance() still hands it out.
    QQmlEngine::setObjectOwnership(service, QQmlEngine::CppOwnership);
    return service;
}

// Until load() runs, the member initialisers apply: dark mode with the blue accent.
ThemeService::ThemeService(QObject *parent) : QObject(parent) { }

QCoro::Task<> ThemeService::load()
{
    QSettings &settings = Config::instance().settings();
    // Picks up values written to the storage by others before they are read below.
    settings.sync();
    // A missing key gives 2, which is Dark, but text that is not a number becomes 0 in toInt(),
    // which is System.
    const int mode = settings.value(QLatin1String(kThemeModeKey), 2).toInt();
    const int accent = settings.value(QLatin1String(kAccentKey), 0).toInt();
    // Keeps a damaged or foreign value inside the enum: a stored 7 becomes 2 (Dark), a stored -1
    // becomes 0 (System). The accent below is held to 0 to 5 in the same way, so the upper bound
    // has to grow with AccentColor.
    m_themeMode = std::clamp(mode, 0, 2);
    m_accent = static_cast<AccentColor>(std::clamp(accent, 0, 5));
    // Announces the stored choice at once; in system mode a later portal answer may emit a second
    // time.
    emit changed();
    // Subscribes before the read is sent, so that a change of scheme made in between is not
    // missed.
    watchDesktopScheme();
    // Not awaited: start-up does not wait for the desktop to answer.
    readDesktopScheme();
    co_return;
}

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants, depending on its version.
uint schemeOf(QVariant value)
{
    // Peels one layer per pass: a variant holding a variant holding 1 takes two passes and yields
    // 1. A value that cannot be converted to a number yields 0, which counts as no preference.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt();
}

} // namespace

void ThemeService::watchDesktopScheme()
{
    // A repeated load() reads the settings again but keeps the subscriptions already made.
    if (m_watching)
        return;
    m_watching = true;
    // The slot is looked up by its text signature at run time, so renaming it or changing its
    // parameter breaks the link without a compile error. Taking the whole QDBusMessage leaves
    // unpacking the arguments to the slot.
    QDBusConnection::sessionBus().connect(kPortalService, kPortalPath, kPortalSettings,
                                          QStringLiteral("SettingChanged"), this,
                                          SLOT(onPortalSettingChanged(QDBusMessage)));
    // Platforms that change the palette instead of offering the portal.
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
}

bool ThemeService::eventFilter(QObject *watched, QEvent *event)
{
    // The palette matters only in system mode. The event is observed, not consumed: the base class
    // returns false, so it travels on to the application.
    if (event->type() == QEvent::ApplicationPaletteChange && m_themeMode == System)
        emit changed();
    return QObject::eventFilter(watched, event);
}

QCoro::Task<> ThemeService::readDesktopScheme()
{
    // The object may be destroyed while the coroutine is suspended. The guard lives in the
    // coroutine's frame and has to be tested after the wait, before any member is touched.
    QPointer self(this);
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings,
                                                       QStringLiteral("Read"));
    call << kAppearance << kColorScheme;
    // Asynchronous: no portal (a plain X session) only costs a failed call.
    const QDBusMessage reply = co_await QDBusConnection::sessionBus().asyncCall(call, 2000);
    // An error, a timeout after 2000 ms or an empty reply leaves the scheme as it was; at first
    // that is 0, which lets the palette decide.
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return;
    setDesktopScheme(schemeOf(reply.arguments().constFirst()));
}

void ThemeService::onPortalSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The portal sends this signal for other settings too, so namespace and key must both match.
    // The size test comes first because at() must not be called beyond the end of the list.
    if (arguments.size() == 3 && arguments.at(0).toString() == kAppearance
        && arguments.at(1).toString() == kColorScheme)
        setDesktopScheme(schemeOf(arguments.at(2)));
}

void ThemeService::setDesktopScheme(uint scheme)
{
    // The first read and a change signal can deliver the same value; only a real change goes
    // further.
    if (scheme == m_desktopScheme)
        return;
    // Stored in every mode, but announced only in system mode, since a fixed light or dark mode
    // does not look at it.
    m_desktopScheme = scheme;
    if (m_themeMode == System)
        emit changed();
}

QColor ThemeService::colorOf(AccentColor accent)
{
    switch (accent) {
    case AccentColor::blue:
        return QColor(0x24, 0xA1, 0xDE);
    case AccentColor::green:
        return QColor(0x3B, 0xA5, 0x5D);
    case AccentColor::purple:
        return QColor(0x7B, 0x68, 0xEE);
    case AccentColor::orange:
        return QColor(0xE8, 0xA2, 0x3A);
    case AccentColor::pink:
        return QColor(0xE8, 0x45, 0x7A);
    case AccentColor::cyan:
        return QColor(0x20, 0xB2, 0xAA);
    }
    // Reached only by a value outside the enum, which gets the same blue as index 0.
    return QColor(0x24, 0xA1, 0xDE);
}

QColor ThemeService::colorOf(int index)
{
    // Out-of-range indexes go to the nearest end: -3 gives blue, 9 gives cyan.
    return colorOf(static_cast<AccentColor>(std::clamp(index, 0, 5)));
}

// Asks the sources in order: the portal's explicit preference, then the window colour of the
// application's palette. Without a GUI application there is no palette to judge by, and the answer
// is dark.
bool ThemeService::systemIsDark() const
{
    if (m_desktopScheme == 1)
        return true;
    if (m_desktopScheme == 2)
        return false;
    // qGuiApp is not null in a plain core application: ask the real type.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return true;
    // Lightness runs from 0 to 255, so 128 splits it in half: a window colour of grey 240 counts
    // as light, grey 32 as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool ThemeService::isDark() const
{
    if (m_themeMode == System)
        return systemIsDark();
    return m_themeMode == Dark;
}

namespace {

// The fourth number of a colour is its alpha out of 255, so 102 is 40 %. Entries must follow the
// order of the fields in Palette, and a field left out would become an invalid QColor.
const ThemeService::Palette kDark{
    .textPrimary = QColor(255, 255, 255),
    .textOnDark = QColor(255, 255, 255),
    .textSecondary = QColor(0x8A, 0x8F, 0x98),
    .textTertiary = QColor(0xC8, 0xCC, 0xD2),
    .textDisabled = QColor(0x5A, 0x5F, 0x66),
    .pageBackground = QColor(0, 0, 0),
    .paneBackground = QColor(0x07, 0x08, 0x0A),
    .railBackground = QColor(0, 0, 0, 102),
    .barBackground = QColor(0, 0, 0, 128),
    .surfaceBar = QColor(13, 15, 18, 235),
    .surfaceSheet = QColor(18, 20, 23, 242),
    .surfaceDialog = QColor(0x1C, 0x1F, 0x24),
    .surfaceRaised = QColor(38, 41, 46, 242),
    .surfaceChip = QColor(31, 33, 38, 230),
    .surfaceInput = QColor(0x15, 0x18, 0x1D),
    .fillHover = QColor(255, 255, 255, 10),
    .fillSelected = QColor(255, 255, 255, 20),
    .fillControl = QColor(255, 255, 255, 18),
    .hairline = QColor(255, 255, 255, 20),
    .divider = QColor(255, 255, 255, 64),
    .outline = QColor(140, 143, 153, 128),
    .scrim = QColor(0, 0, 0, 115),
    .scrimStrong = QColor(0, 0, 0, 140),
    .wallpaperVeil = QColor(0, 0, 0, 166),
    .shadow = QColor(0, 0, 0, 153),
    .bubbleShadow = QColor(0, 0, 0, 56),
    .link = QColor(0x2F, 0x80, 0xED),
    .online = QColor(0x2F, 0x9B, 0xFF),
    .actionFill = QColor(0xD6, 0xE8, 0xFF),
    .emptyIcon = QColor(0x3A, 0x3F, 0x46),
    .avatarFill = QColor(0x1E, 0x22, 0x27),
    .avatarIcon = QColor(0x9A, 0xA0, 0xA8),
    .deletedFill = QColor(0x2A, 0x2E, 0x33),
    .mediaPlaceholder = QColor(128, 128, 128, 38),
    .videoPlayed = QColor(255, 0, 0, 178),
    .videoBuffered = QColor(50, 50, 200, 51),
    .videoRest = QColor(212, 212, 212, 128),
    .noticeInfo = QColor(0x32, 0x32, 0x32),
    .noticeSuccess = QColor(0x2E, 0x7D, 0x32),
    .noticeWarning = QColor(0xEF, 0x6C, 0x00),
    .noticeFailure = QColor(0xC6, 0x28, 0x28),
    .noticeHighlight = QColor(0x1E, 0x6F, 0xD9),
    .glassFill = QColor(255, 255, 255, 26),
    .glassBorder = QColor(255, 255, 255, 31),
    .navIdleIcon = QColor(255, 255, 255, 102),
    .navIdleLabel = QColor(255, 255, 255, 76),
    .mediaTextSoft = QColor(255, 255, 255, 178),
    .mediaTextDim = QColor(255, 255, 255, 153),
    .mediaVeil = QColor(0, 0, 0, 178),
    .viewerPlayed = QColor(0x21, 0x96, 0xF3),
    .viewerBuffered = QColor(255, 255, 255, 61),
    .viewerRest = QColor(255, 255, 255, 26),
    .avatarRing = QColor(255, 255, 255, 51),
    .voiceOwnControl = QColor(255, 255, 255, 230),
};

// Page, pane, bars, sheets and fills keep the values of kDark. What differs is the text tones
// except textOnDark, the dialog and input surfaces, the window shadow, the online colour, the
// empty-state icon, the avatar fill and icon, and the deleted box. A shared colour has to be
// edited in both tables.
const ThemeService::Palette kLight{
    .textPrimary = QColor(0x1A, 0x1A, 0x1A),
    .textOnDark = QColor(255, 255, 255),
    .textSecondary = QColor(0x6B, 0x70, 0x79),
    .textTertiary = QColor(0x4A, 0x4F, 0x57),
    .textDisabled = QColor(0xA0, 0xA4, 0xAA),
    .pageBackground = QColor(0, 0, 0),
    .paneBackground = QColor(0x07, 0x08, 0x0A),
    .railBackground = QColor(0, 0, 0, 102),
    .barBackground = QColor(0, 0, 0, 128),
    .surfaceBar = QColor(13, 15, 18, 235),
    .surfaceSheet = QColor(18, 20, 23, 242),
    .surfaceDialog = QColor(255, 255, 255),
    .surfaceRaised = QColor(38, 41, 46, 242),
    .surfaceChip = QColor(31, 33, 38, 230),
    .surfaceInput = QColor(0xEE, 0xF1, 0xF5),
    .fillHover = QColor(255, 255, 255, 10),
    .fillSelected = QColor(255, 255, 255, 20),
    .fillControl = QColor(255, 255, 255, 18),
    .hairline = QColor(255, 255, 255, 20),
    .divider = QColor(255, 255, 255, 64),
    .outline = QColor(140, 143, 153, 128),
    .scrim = QColor(0, 0, 0, 115),
    .scrimStrong = QColor(0, 0, 0, 140),
    .wallpaperVeil = QColor(0, 0, 0, 166),
    .shadow = QColor(0, 0, 0, 89),
    .bubbleShadow = QColor(0, 0, 0, 56),
    .link = QColor(0x2F, 0x80, 0xED),
    .online = QColor(0x1A, 0x73, 0xE8),
    .actionFill = QColor(0xD6, 0xE8, 0xFF),
    .emptyIcon = QColor(0xC4, 0xC8, 0xCE),
    .avatarFill = QColor(0xE4, 0xE7, 0xEB),
    .avatarIcon = QColor(0x8A, 0x8F, 0x98),
    .deletedFill = QColor(0xE4, 0xE7, 0xEB),
    .mediaPlaceholder = QColor(128, 128, 128, 38),
    .videoPlayed = QColor(255, 0, 0, 178),
    .videoBuffered = QColor(50, 50, 200, 51),
    .videoRest = QColor(212, 212, 212, 128),
    .noticeInfo = QColor(0x32, 0x32, 0x32),
    .noticeSuccess = QColor(0x2E, 0x7D, 0x32),
    .noticeWarning = QColor(0xEF, 0x6C, 0x00),
    .noticeFailure = QColor(0xC6, 0x28, 0x28),
    .noticeHighlight = QColor(0x1E, 0x6F, 0xD9),
    .glassFill = QColor(255, 255, 255, 26),
    .glassBorder = QColor(255, 255, 255, 31),
    .navIdleIcon = QColor(255, 255, 255, 102),
    .navIdleLabel = QColor(255, 255, 255, 76),
    .mediaTextSoft = QColor(255, 255, 255, 178),
    .mediaTextDim = QColor(255, 255, 255, 153),
    .mediaVeil = QColor(0, 0, 0, 178),
    .viewerPlayed = QColor(0x21, 0x96, 0xF3),
    .viewerBuffered = QColor(255, 255, 255, 61),
    .viewerRest = QColor(255, 255, 255, 26),
    .avatarRing = QColor(255, 255, 255, 51),
    .voiceOwnControl = QColor(255, 255, 255, 230),
};

} // namespace

// The tables live as long as the program, so the reference stays valid, but it does not follow a
// later change of brightness; call again after changed().
const ThemeService::Palette &ThemeService::palette() const
{
    return isDark() ? kDark : kLight;
}

namespace {

// Takes the map by value and returns it with the four switch colours added, so both themes derive
// them alike. Thumbs are opaque; tracks are translucent copies of the same colour, the accent at
// 40 % and grey at 30 %.
QVariantMap switchColors(const QColor &accent, QVariantMap theme)
{
    QColor trackOn = accent;
    trackOn.setAlphaF(0.4f);
    QColor trackOff = QColor(Qt::gray);
    trackOff.setAlphaF(0.3f);
    theme.insert(QStringLiteral("switchThumbOn"), accent);
    theme.insert(QStringLiteral("switchThumbOff"), QColor(Qt::gray));
    theme.insert(QStringLiteral("switchTrackOn"), trackOn);
    theme.insert(QStringLiteral("switchTrackOff"), trackOff);
    return theme;
}

} // namespace

// Built whatever mode is in force; theme() chooses between this map and the dark one. Both must
// offer the same keys, or a view reading one would find it undefined after a switch. Qt::white is
// wrapped in QColor so that the map holds a colour, not an enum value.
QVariantMap ThemeService::lightTheme() const
{
    const QColor a = accent();
    return switchColors(a,
                        {
                            {QStringLiteral("dark"), false},
                            {QStringLiteral("primary"), a},
                            {QStringLiteral("surface"), QColor(Qt::white)},
                            {QStringLiteral("background"), QColor(0xF5, 0xF7, 0xFA)},
                            {QStringLiteral("text"), QColor(0x1A, 0x1A, 0x1A)},
                            {QStringLiteral("appBarBackground"), a},
                            {QStringLiteral("appBarForeground"), QColor(Qt::white)},
                            {QStringLiteral("fabBackground"), a},
                            {QStringLiteral("fabForeground"), QColor(Qt::white)},
                        });
}

// Unlike in the light theme, the app bar is black here and does not take the accent, which remains
// on the primary colour, the fab entry and the switches.
QVariantMap ThemeService::darkTheme() const
{
    const QColor a = accent();
    return switchColors(a,
                        {
                            {QStringLiteral("dark"), true},
                            {QStringLiteral("primary"), a},
                            {QStringLiteral("surface"), QColor(Qt::black)},
                            {QStringLiteral("background"), QColor(Qt::black)},
                            {QStringLiteral("text"), QColor(Qt::white)},
                            {QStringLiteral("appBarBackground"), QColor(Qt::black)},
                            {QStringLiteral("appBarForeground"), QColor(Qt::white)},
                            {QStringLiteral("fabBackground"), a},
                            {QStringLiteral("fabForeground"), QColor(Qt::white)},
                        });
}
