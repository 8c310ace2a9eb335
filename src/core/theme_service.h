#pragma once

#include <QColor>
#include <QDBusMessage>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

// The accent colours, in stored order.
enum class AccentColor { blue = 0, green, purple, orange, pink, cyan };

// Theme mode and accent colour of the whole interface, read from the key-value
// store at start-up, with the light and dark themes built from the accent.
class ThemeService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(int accentColor READ accentColorIndex NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(QVariantMap theme READ theme NOTIFY changed)
    Q_PROPERTY(QVariantMap lightTheme READ lightTheme NOTIFY changed)
    Q_PROPERTY(QVariantMap darkTheme READ darkTheme NOTIFY changed)
    Q_PROPERTY(qreal desktopWidth READ desktopWidth CONSTANT)
    // The views' colours and sizes: every view takes them from here, none
    // writes a colour or a size of its own.
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY changed)
    Q_PROPERTY(QColor textOnDark READ textOnDark NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY changed)
    Q_PROPERTY(QColor textDisabled READ textDisabled NOTIFY changed)
    Q_PROPERTY(QColor pageBackground READ pageBackground NOTIFY changed)
    Q_PROPERTY(QColor paneBackground READ paneBackground NOTIFY changed)
    Q_PROPERTY(QColor railBackground READ railBackground NOTIFY changed)
    Q_PROPERTY(QColor barBackground READ barBackground NOTIFY changed)
    Q_PROPERTY(QColor surfaceBar READ surfaceBar NOTIFY changed)
    Q_PROPERTY(QColor surfaceSheet READ surfaceSheet NOTIFY changed)
    Q_PROPERTY(QColor surfaceDialog READ surfaceDialog NOTIFY changed)
    Q_PROPERTY(QColor surfaceRaised READ surfaceRaised NOTIFY changed)
    Q_PROPERTY(QColor surfaceChip READ surfaceChip NOTIFY changed)
    Q_PROPERTY(QColor surfaceInput READ surfaceInput NOTIFY changed)
    Q_PROPERTY(QColor fillHover READ fillHover NOTIFY changed)
    Q_PROPERTY(QColor fillSelected READ fillSelected NOTIFY changed)
    Q_PROPERTY(QColor fillControl READ fillControl NOTIFY changed)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
    Q_PROPERTY(QColor divider READ divider NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY changed)
    Q_PROPERTY(QColor scrimStrong READ scrimStrong NOTIFY changed)
    Q_PROPERTY(QColor wallpaperVeil READ wallpaperVeil NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
    Q_PROPERTY(QColor bubbleShadow READ bubbleShadow NOTIFY changed)
    Q_PROPERTY(QColor link READ link NOTIFY changed)
    Q_PROPERTY(QColor online READ online NOTIFY changed)
    Q_PROPERTY(QColor actionFill READ actionFill NOTIFY changed)
    Q_PROPERTY(QColor emptyIcon READ emptyIcon NOTIFY changed)
    Q_PROPERTY(QColor avatarFill READ avatarFill NOTIFY changed)
    Q_PROPERTY(QColor avatarIcon READ avatarIcon NOTIFY changed)
    Q_PROPERTY(QColor deletedFill READ deletedFill NOTIFY changed)
    Q_PROPERTY(QColor mediaPlaceholder READ mediaPlaceholder NOTIFY changed)
    Q_PROPERTY(QColor videoPlayed READ videoPlayed NOTIFY changed)
    Q_PROPERTY(QColor videoBuffered READ videoBuffered NOTIFY changed)
    Q_PROPERTY(QColor videoRest READ videoRest NOTIFY changed)
    Q_PROPERTY(QColor noticeInfo READ noticeInfo NOTIFY changed)
    Q_PROPERTY(QColor noticeSuccess READ noticeSuccess NOTIFY changed)
    Q_PROPERTY(QColor noticeWarning READ noticeWarning NOTIFY changed)
    Q_PROPERTY(QColor noticeFailure READ noticeFailure NOTIFY changed)
    Q_PROPERTY(QColor noticeHighlight READ noticeHighlight NOTIFY changed)
    Q_PROPERTY(QColor glassFill READ glassFill NOTIFY changed)
    Q_PROPERTY(QColor glassBorder READ glassBorder NOTIFY changed)
    Q_PROPERTY(QColor navIdleIcon READ navIdleIcon NOTIFY changed)
    Q_PROPERTY(QColor navIdleLabel READ navIdleLabel NOTIFY changed)
    Q_PROPERTY(QColor mediaTextSoft READ mediaTextSoft NOTIFY changed)
    Q_PROPERTY(QColor mediaTextDim READ mediaTextDim NOTIFY changed)
    Q_PROPERTY(QColor mediaVeil READ mediaVeil NOTIFY changed)
    Q_PROPERTY(QColor viewerPlayed READ viewerPlayed NOTIFY changed)
    Q_PROPERTY(QColor viewerBuffered READ viewerBuffered NOTIFY changed)
    Q_PROPERTY(QColor viewerRest READ viewerRest NOTIFY changed)
    Q_PROPERTY(QColor avatarRing READ avatarRing NOTIFY changed)
    Q_PROPERTY(QColor voiceOwnControl READ voiceOwnControl NOTIFY changed)
    // The accent at the strengths the views use it.
    Q_PROPERTY(QColor accentTint READ accentTint NOTIFY changed)
    Q_PROPERTY(QColor accentSoft READ accentSoft NOTIFY changed)
    Q_PROPERTY(QColor accentGlow READ accentGlow NOTIFY changed)
    Q_PROPERTY(QColor accentRing READ accentRing NOTIFY changed)
    // The first accent (blue), for the few controls that keep it whatever
    // accent is chosen.
    Q_PROPERTY(QColor firstAccent READ firstAccent CONSTANT)
    // The feed, dark whatever the theme: its cards, the top bar's veil
    // (black at 60 %), the veil under the poll (black at 87 %), the poll's
    // card and the heart of a liked post.
    Q_PROPERTY(QColor feedCard READ feedCard CONSTANT)
    Q_PROPERTY(QColor feedBarVeil READ feedBarVeil CONSTANT)
    Q_PROPERTY(QColor feedPollVeil READ feedPollVeil CONSTANT)
    Q_PROPERTY(QColor feedPollCard READ feedPollCard CONSTANT)
    Q_PROPERTY(QColor feedLiked READ feedLiked CONSTANT)
    // The assistant's screen, dark whatever the theme: its page, its bars
    // and sheets (black at 80 %), the two bubbles, and its dim labels.
    Q_PROPERTY(QColor aiBackground READ aiBackground CONSTANT)
    Q_PROPERTY(QColor aiBar READ aiBar CONSTANT)
    Q_PROPERTY(QColor aiQuestionBubble READ aiQuestionBubble CONSTANT)
    Q_PROPERTY(QColor aiAnswerBubble READ aiAnswerBubble CONSTANT)
    Q_PROPERTY(QColor aiTextDim READ aiTextDim CONSTANT)
    // Destructive actions: logout, account deletion.
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    // The conversation's dialogs (delete, text selection), dark whatever the theme.
    Q_PROPERTY(QColor dialogDark READ dialogDark CONSTANT)
    // The emoji and sticker panel of the conversation, dark whatever the theme.
    Q_PROPERTY(QColor pickerPanel READ pickerPanel CONSTANT)
    // The settings' light blue: section titles, chosen rows, switches when on.
    Q_PROPERTY(QColor settingsAccent READ settingsAccent CONSTANT)
    // The tiles of the profile's showcase strip: blue, pink, teal, orange.
    Q_PROPERTY(QVariantList showcaseColors READ showcaseColors CONSTANT)
    // The call window, dark whatever the theme: the veil over the blurred
    // application (black at 54 %), the card (very dark grey at 95 %) and the
    // rims of it and of the own preview, the accept, decline and toggled
    // buttons, the idle toggles, and the card's texts.
    Q_PROPERTY(QColor callVeil READ callVeil CONSTANT)
    Q_PROPERTY(QColor callCard READ callCard CONSTANT)
    Q_PROPERTY(QColor callRim READ callRim CONSTANT)
    Q_PROPERTY(QColor callAccept READ callAccept CONSTANT)
    Q_PROPERTY(QColor callDecline READ callDecline CONSTANT)
    Q_PROPERTY(QColor callToggleOn READ callToggleOn CONSTANT)
    Q_PROPERTY(QColor callToggleOff READ callToggleOff CONSTANT)
    Q_PROPERTY(QColor callText READ callText CONSTANT)
    Q_PROPERTY(QColor callTextDim READ callTextDim CONSTANT)
    Q_PROPERTY(int radiusCallCard READ radiusCallCard CONSTANT)
    // The call window's round buttons: their cell, circle and icon.
    Q_PROPERTY(int callButtonWidth READ callButtonWidth CONSTANT)
    Q_PROPERTY(int callButtonCircle READ callButtonCircle CONSTANT)
    Q_PROPERTY(int callButtonIcon READ callButtonIcon CONSTANT)
    Q_PROPERTY(int radiusSmall READ radiusSmall CONSTANT)
    Q_PROPERTY(int radiusMedium READ radiusMedium CONSTANT)
    Q_PROPERTY(int radiusLarge READ radiusLarge CONSTANT)
    Q_PROPERTY(int radiusXLarge READ radiusXLarge CONSTANT)
    Q_PROPERTY(int fontTiny READ fontTiny CONSTANT)
    Q_PROPERTY(int fontMicro READ fontMicro CONSTANT)
    Q_PROPERTY(int fontCaption READ fontCaption CONSTANT)
    Q_PROPERTY(int fontSmall READ fontSmall CONSTANT)
    Q_PROPERTY(int fontBody READ fontBody CONSTANT)
    Q_PROPERTY(int fontLabel READ fontLabel CONSTANT)
    Q_PROPERTY(int fontMessage READ fontMessage CONSTANT)
    Q_PROPERTY(int fontTitle READ fontTitle CONSTANT)
    Q_PROPERTY(int fontSubtitle READ fontSubtitle CONSTANT)
    Q_PROPERTY(int fontHeadline READ fontHeadline CONSTANT)
    Q_PROPERTY(int fontLogo READ fontLogo CONSTANT)
    Q_PROPERTY(int fontDisplay READ fontDisplay CONSTANT)
    Q_PROPERTY(int fontCode READ fontCode CONSTANT)
    Q_PROPERTY(int fontHero READ fontHero CONSTANT)
private slots:
    void onPortalSettingChanged(const QDBusMessage &message);

public:
    enum ThemeMode { System = 0, Light = 1, Dark = 2 };
    Q_ENUM(ThemeMode)

    static ThemeService &instance();
    static ThemeService *create(QQmlEngine *, QJSEngine *);

    // Reads the stored mode and accent, and the desktop's colour scheme; from
    // then on follows the desktop's scheme while the mode is "system".
    QCoro::Task<> load();

    int themeMode() const { return m_themeMode; }
    AccentColor accentColor() const { return m_accent; }
    int accentColorIndex() const { return static_cast<int>(m_accent); }
    QColor accent() const { return colorOf(m_accent); }
    // The brightness in force: the stored mode, or the desktop's for "system".
    bool isDark() const;

    QVariantMap lightTheme() const;
    QVariantMap darkTheme() const;
    QVariantMap theme() const { return isDark() ? darkTheme() : lightTheme(); }

    // The one breakpoint of the layouts: a window at least this wide gets the
    // desktop layout (rail, chat list beside the conversation).
    static constexpr qreal kDesktopWidth = 800;
    qreal desktopWidth() const { return kDesktopWidth; }
    Q_INVOKABLE static bool isDesktopWidth(qreal windowWidth)
    {
        return windowWidth >= kDesktopWidth;
    }

    struct Palette
    {
        QColor textPrimary; // body text on the page
        QColor textOnDark; // labels on the always-dark pages, accent fills and scrims
        QColor textSecondary; // hints, captions, times
        QColor textTertiary; // soft labels: day headers, dividers
        QColor textDisabled; // inactive entries
        QColor pageBackground; // the sections and conversations
        QColor paneBackground; // the empty conversation pane
        QColor railBackground; // the desktop rail over its blur
        QColor barBackground; // bottom bar over its blur
        QColor surfaceBar; // app bars and the composer
        QColor surfaceSheet; // bottom sheets
        QColor surfaceDialog; // dialogs
        QColor surfaceRaised; // floating round buttons
        QColor surfaceChip; // day headers
        QColor surfaceInput; // text fields
        QColor fillHover; // rows under the pointer
        QColor fillSelected; // selected rows and tiles
        QColor fillControl; // round buttons and the composer's field
        QColor hairline; // thin separating lines
        QColor divider; // lines that mark something
        QColor outline; // segmented switches
        QColor scrim; // behind sheets, over videos
        QColor scrimStrong; // behind floating windows
        QColor wallpaperVeil; // over a chat's wallpaper
        QColor shadow; // drop shadows of windows
        QColor bubbleShadow; // drop shadows of bubbles
        QColor link; // the messenger's own blue: badges, joins, sends
        QColor online; // the presence line while online
        QColor actionFill; // the composer's action button
        QColor emptyIcon; // large icons of empty states
        QColor avatarFill; // avatars without a picture
        QColor avatarIcon; // the icon inside such an avatar
        QColor deletedFill; // the box of a deleted message
        QColor mediaPlaceholder; // pictures still loading or broken
        QColor videoPlayed; // the played part of a video bar
        QColor videoBuffered; // the loaded part of a video bar
        QColor videoRest; // the rest of a video bar
        QColor noticeInfo; // notices
        QColor noticeSuccess;
        QColor noticeWarning;
        QColor noticeFailure;
        QColor noticeHighlight;
        QColor glassFill; // glass buttons and the viewer's controls
        QColor glassBorder; // the rim of glass surfaces
        QColor navIdleIcon; // icons of unselected sections
        QColor navIdleLabel; // labels of unselected sections
        QColor mediaTextSoft; // texts over pictures and videos
        QColor mediaTextDim; // dimmer texts over pictures and videos
        QColor mediaVeil; // behind a video's centre button
        QColor viewerPlayed; // the played part of the viewer's bar
        QColor viewerBuffered; // the loaded part of the viewer's bar
        QColor viewerRest; // the rest of the viewer's bar
        QColor avatarRing; // the ring of an avatar
        QColor voiceOwnControl; // the play button in own voice bubbles
    };
    // The colours in force (dark or light).
    const Palette &palette() const;
    QColor textPrimary() const { return palette().textPrimary; }
    QColor textOnDark() const { return palette().textOnDark; }
    QColor textSecondary() const { return palette().textSecondary; }
    QColor textTertiary() const { return palette().textTertiary; }
    QColor textDisabled() const { return palette().textDisabled; }
    QColor pageBackground() const { return palette().pageBackground; }
    QColor paneBackground() const { return palette().paneBackground; }
    QColor railBackground() const { return palette().railBackground; }
    QColor barBackground() const { return palette().barBackground; }
    QColor surfaceBar() const { return palette().surfaceBar; }
    QColor surfaceSheet() const { return palette().surfaceSheet; }
    QColor surfaceDialog() const { return palette().surfaceDialog; }
    QColor surfaceRaised() const { return palette().surfaceRaised; }
    QColor surfaceChip() const { return palette().surfaceChip; }
    QColor surfaceInput() const { return palette().surfaceInput; }
    QColor fillHover() const { return palette().fillHover; }
    QColor fillSelected() const { return palette().fillSelected; }
    QColor fillControl() const { return palette().fillControl; }
    QColor hairline() const { return palette().hairline; }
    QColor divider() const { return palette().divider; }
    QColor outline() const { return palette().outline; }
    QColor scrim() const { return palette().scrim; }
    QColor scrimStrong() const { return palette().scrimStrong; }
    QColor wallpaperVeil() const { return palette().wallpaperVeil; }
    QColor shadow() const { return palette().shadow; }
    QColor bubbleShadow() const { return palette().bubbleShadow; }
    QColor link() const { return palette().link; }
    QColor online() const { return palette().online; }
    QColor actionFill() const { return palette().actionFill; }
    QColor emptyIcon() const { return palette().emptyIcon; }
    QColor avatarFill() const { return palette().avatarFill; }
    QColor avatarIcon() const { return palette().avatarIcon; }
    QColor deletedFill() const { return palette().deletedFill; }
    QColor mediaPlaceholder() const { return palette().mediaPlaceholder; }
    QColor videoPlayed() const { return palette().videoPlayed; }
    QColor videoBuffered() const { return palette().videoBuffered; }
    QColor videoRest() const { return palette().videoRest; }
    QColor noticeInfo() const { return palette().noticeInfo; }
    QColor noticeSuccess() const { return palette().noticeSuccess; }
    QColor noticeWarning() const { return palette().noticeWarning; }
    QColor noticeFailure() const { return palette().noticeFailure; }
    QColor noticeHighlight() const { return palette().noticeHighlight; }
    QColor glassFill() const { return palette().glassFill; }
    QColor glassBorder() const { return palette().glassBorder; }
    QColor navIdleIcon() const { return palette().navIdleIcon; }
    QColor navIdleLabel() const { return palette().navIdleLabel; }
    QColor mediaTextSoft() const { return palette().mediaTextSoft; }
    QColor mediaTextDim() const { return palette().mediaTextDim; }
    QColor mediaVeil() const { return palette().mediaVeil; }
    QColor viewerPlayed() const { return palette().viewerPlayed; }
    QColor viewerBuffered() const { return palette().viewerBuffered; }
    QColor viewerRest() const { return palette().viewerRest; }
    QColor avatarRing() const { return palette().avatarRing; }
    QColor voiceOwnControl() const { return palette().voiceOwnControl; }
    QColor firstAccent() const { return colorOf(AccentColor::blue); }
    QColor feedCard() const { return QColor(0x12, 0x12, 0x14); }
    QColor feedBarVeil() const { return QColor(0, 0, 0, 153); }
    QColor feedPollVeil() const { return QColor(0, 0, 0, 222); }
    QColor feedPollCard() const { return QColor(0x1C, 0x1C, 0x1E); }
    QColor feedLiked() const { return QColor(0xFF, 0x3B, 0x30); }
    QColor aiBackground() const { return QColor(0, 0, 0); }
    QColor aiBar() const { return QColor(0, 0, 0, 204); }
    QColor aiQuestionBubble() const { return QColor(0x1D, 0x9B, 0xF0); }
    QColor aiAnswerBubble() const { return QColor(0x16, 0x18, 0x1C); }
    QColor aiTextDim() const { return QColor(255, 255, 255, 128); }
    QColor danger() const { return QColor(0xFF, 0x45, 0x3A); }
    QColor dialogDark() const { return QColor(0x1C, 0x1F, 0x24); }
    QColor pickerPanel() const { return QColor(0x17, 0x21, 0x2B); }
    QColor settingsAccent() const { return QColor(0x64, 0xB5, 0xF6); }
    QVariantList showcaseColors() const
    {
        return {colorOf(AccentColor::blue), colorOf(AccentColor::pink),
                colorOf(AccentColor::cyan), colorOf(AccentColor::orange)};
    }
    QColor callVeil() const { return QColor(0, 0, 0, 138); }
    QColor callCard() const { return QColor(0x21, 0x21, 0x21, 242); }
    QColor callRim() const { return QColor(255, 255, 255, 26); }
    QColor callAccept() const { return QColor(0x4C, 0xAF, 0x50); }
    QColor callDecline() const { return QColor(0xF4, 0x43, 0x36); }
    QColor callToggleOn() const { return QColor(0x21, 0x96, 0xF3); }
    QColor callToggleOff() const { return QColor(255, 255, 255, 46); }
    QColor callText() const { return QColor(255, 255, 255); }
    QColor callTextDim() const { return QColor(255, 255, 255, 179); }
    static constexpr int kRadiusCallCard = 32;
    int radiusCallCard() const { return kRadiusCallCard; }
    int callButtonWidth() const { return 96; }
    int callButtonCircle() const { return 64; }
    int callButtonIcon() const { return 30; }
    QColor accentTint() const { return withAlpha(accent(), 0.15); }
    QColor accentSoft() const { return withAlpha(accent(), 0.25); }
    QColor accentGlow() const { return withAlpha(accent(), 0.35); }
    QColor accentRing() const { return withAlpha(accent(), 0.6); }
    Q_INVOKABLE static QColor withAlpha(QColor color, qreal alpha)
    {
        color.setAlphaF(float(alpha));
        return color;
    }
    static constexpr int kRadiusSmall = 8;
    int radiusSmall() const { return kRadiusSmall; }
    static constexpr int kRadiusMedium = 12;
    int radiusMedium() const { return kRadiusMedium; }
    static constexpr int kRadiusLarge = 16;
    int radiusLarge() const { return kRadiusLarge; }
    static constexpr int kRadiusXLarge = 24;
    int radiusXLarge() const { return kRadiusXLarge; }
    static constexpr int kFontTiny = 9;
    int fontTiny() const { return kFontTiny; }
    static constexpr int kFontMicro = 10;
    int fontMicro() const { return kFontMicro; }
    static constexpr int kFontCaption = 11;
    int fontCaption() const { return kFontCaption; }
    static constexpr int kFontSmall = 12;
    int fontSmall() const { return kFontSmall; }
    static constexpr int kFontBody = 14;
    int fontBody() const { return kFontBody; }
    static constexpr int kFontLabel = 13;
    int fontLabel() const { return kFontLabel; }
    static constexpr int kFontMessage = 15;
    int fontMessage() const { return kFontMessage; }
    static constexpr int kFontTitle = 16;
    int fontTitle() const { return kFontTitle; }
    static constexpr int kFontSubtitle = 18;
    int fontSubtitle() const { return kFontSubtitle; }
    static constexpr int kFontHeadline = 20;
    int fontHeadline() const { return kFontHeadline; }
    static constexpr int kFontLogo = 26;
    int fontLogo() const { return kFontLogo; }
    static constexpr int kFontDisplay = 28;
    int fontDisplay() const { return kFontDisplay; }
    static constexpr int kFontCode = 30;
    int fontCode() const { return kFontCode; }
    static constexpr int kFontHero = 40;
    int fontHero() const { return kFontHero; }

    static QColor colorOf(AccentColor accent);
    static QColor colorOf(int index);

    static constexpr const char *kThemeModeKey = "themeMode";
    static constexpr const char *kAccentKey = "accentColor";

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ThemeService(QObject *parent = nullptr);
    bool systemIsDark() const;
    // The freedesktop settings portal's "color-scheme": 1 prefers dark, 2
    // prefers light, anything else leaves the choice to the palette.
    QCoro::Task<> readDesktopScheme();
    void watchDesktopScheme();
    void setDesktopScheme(uint scheme);
    uint m_desktopScheme = 0;
    bool m_watching = false;

    int m_themeMode = Dark;
    AccentColor m_accent = AccentColor::blue;
};
