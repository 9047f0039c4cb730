/*
 * Builds the scrolling settings page once and then keeps it current by rewriting its values in
 * place. The constructor lays out the sections, connects the preference, permission, model and
 * theme signals, and ends with a first refresh(), which fills the labels the sections left blank.
 * A switch or picker writes to the model and then calls refresh(), so the page shows what the
 * model holds and not what was clicked. Help links and the update control are rebuilt only when
 * their content changes. Opening links, checking for updates and deleting the account start here
 * and are carried out by other objects.
 */
#include "ui/settings/SettingsScreen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <iterator>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/DesktopSession.h"
#include "app/OnboardingCoordinator.h"
#include "app/PermissionCenter.h"
#include "base/async/TaskHandle.h"
#include "cloud/DeploymentConfiguration.h"
#include "platform/BundleInfo.h"
#include "platform/ExternalBrowser.h"
#include "speech/ParakeetRuntime.h"
#include "ui/components/Buttons.h"
#include "ui/components/Controls.h"
#include "ui/components/PageComponents.h"
#include "ui/components/PermissionRequests.h"
#include "ui/components/PermissionRow.h"
#include "ui/components/SectionColumns.h"
#include "ui/components/Theme.h"
#include "ui/components/WrapLayout.h"
#include "ui/settings/AccountPanel.h"
#include "ui/settings/BundledLibraryCredits.h"
#include "ui/settings/RuntimeCredits.h"
#include "ui/settings/SettingsRows.h"
#include "ui/shell/UpdateController.h"

namespace tolvane::ui {

namespace {

using namespace settingsRows;

// The page's widest column, insets included: one column of sections, or two side by side from
// a page width where each still holds a setting's text beside its 180-point picker.
constexpr int oneColumnPage = 760;
// The widths include the 38-point insets on either side. One column of 760 leaves 684 for a
// section; two at the threshold of 1040 share 964 with the gap between them, so each is under 482
// wide; at the full 1320 they share 1244.
constexpr int twoColumnPage = 1320;
constexpr int twoColumnsFrom = 1040;

// The three keys, then Off.
constexpr ModifierShortcut shortcutOrder[] = {ModifierShortcut::function, ModifierShortcut::control,
                                              ModifierShortcut::rightOption, ModifierShortcut::off};
// A picker's item index is an index into shortcutOrder, both when an item is chosen and when
// refresh() selects one, so items must be added in that order and in that number.
constexpr int shortcutChoices = static_cast<int>(std::size(shortcutOrder));

// What a build without deployment settings answers: nothing at all.
class NoBundle final : public BundleInfo {
public:
    // Together the two answers send versionText to the build's own version.
    std::optional<std::string> string(std::string_view) const override { return std::nullopt; }
    bool isReadable() const override { return false; }
};

const BundleInfo& bundleOf(const AppModel& model) {
    static const NoBundle none;
    if (model.services().bundle)
        return *model.services().bundle;
    return none;
}

StatusLabel::Tone toneOf(settings::Tone tone) {
    // There is no default branch, so a compiler that checks enum switches can point here when a
    // tone is added; neutral leaves by the return below.
    switch (tone) {
    case settings::Tone::ready:
        return StatusLabel::Tone::ready;
    case settings::Tone::warning:
        return StatusLabel::Tone::warning;
    case settings::Tone::neutral:
        break;
    }
    return StatusLabel::Tone::neutral;
}

// Copies the canvas colour of this moment into the widget's palette. The copy does not follow the
// appearance, which is why the constructor calls this again on each theme change.
void paintCanvas(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, Palette::canvas().current());
    widget->setPalette(colours);
}

// Takes the pointer by value so that the coroutine's frame holds its own copy and depends on
// neither the caller nor the screen. If the model is already gone, the task ends without doing
// anything.
QCoro::Task<void> runDeletion(QPointer<AppModel> model) {
    if (model)
        co_await model->account().deleteAccount();
}

// Empties a layout so that it can be filled again. takeAt hands over the item, which has to be
// deleted here; deleting it does not delete its widget, and a stretch has no widget at all.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater waits for the event loop, so without hiding it the old widget would stay
            // on screen beside its replacement until then. The delay also allows a rebuild while a
            // signal from that widget is still being handled.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// A value row whose fixed text stays on one line: short enough for the narrowest page.
// A value keeps to one line where the row has room for it, and wraps where it has not (a
// long one in a narrow column), rather than being cut at the column's edge.
LabelValueRow* fixedValue(const QString& label, const QString& value) {
    return new LabelValueRow(label, value, false);
}

// The card with the layout inside it that takes content; the layout belongs to the card.
struct Surface {
    SectionSurface* surface;
    QVBoxLayout* rows;
};

Surface surface() {
    auto* card = new SectionSurface;
    return {card, card->contentLayout()};
}

} // namespace

SettingsScreen::SettingsScreen(AppModel& model, QWidget* parent) : SettingsScreen(model, Options{}, parent) {}

SettingsScreen::SettingsScreen(AppModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(&model), options_(std::move(options)) {
    // Must come before the connections and the refresh, since refresh() uses the labels, pickers
    // and rows that the sections create.
    build();
    AppPreferences& preferences = model.preferences();
    // The pointers can share one braced list because these signals all have the same type; a
    // signal with a different signature needs a connect of its own. Whichever fires, the whole
    // page is refreshed.
    for (auto signal : {&AppPreferences::cleanupLevelChanged, &AppPreferences::shortcutChanged,
                        &AppPreferences::ultraShortcutChanged, &AppPreferences::voiceEditShortcutChanged,
                        &AppPreferences::launchAtLoginChanged, &AppPreferences::includeFocusedContextChanged,
                        &AppPreferences::deferredPolishEnabledChanged, &AppPreferences::localOnlyChanged,
                        &AppPreferences::automaticLearningEnabledChanged,
                        &AppPreferences::speechModelIDChanged, &AppPreferences::cleanupModelIDChanged})
        connect(&preferences, signal, this, &SettingsScreen::refresh);
    PermissionCenter& permissions = model.permissions();
    for (auto signal :
         {&PermissionCenter::microphoneChanged, &PermissionCenter::accessibilityChanged,
          &PermissionCenter::inputMonitoringChanged, &PermissionCenter::speechRecognitionChanged})
        connect(&permissions, signal, this, &SettingsScreen::refresh);
    // The model reports many kinds of change through one signal. Recovery items feed the pending
    // count in refresh(); other fields are ignored here to avoid needless redraws.
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::recoveryItems || field == AppModel::Field::accountState)
            refresh();
    });
    // The canvas and the viewport hold copied colours and must be painted again by hand.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        paintCanvas(scroll_->widget());
        paintCanvas(scroll_->viewport());
    });
    // Gives the empty labels their first values and settles which notes and cards are visible.
    refresh();
}

SettingsScreen::~SettingsScreen() = default;

// Meant to run once: the section functions store pointers to their widgets in members and append
// to the lists of switches, pickers and permission rows, so a second run would leave duplicates.
void SettingsScreen::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // The canvas takes the viewport's width, and with no horizontal bar there is no way to scroll
    // sideways, so long texts have to wrap to be read.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll_);

    auto* canvas = new QWidget;
    // The scroll area takes the larger of the page's height at its width and its minimum
    // height, and the minimum is every wrapped line at its narrowest: ignoring it lets the
    // page end where its sections do.
    canvas->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    paintCanvas(canvas);
    paintCanvas(scroll_->viewport());
    auto* canvasLayout = new QHBoxLayout(canvas);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    column_ = new QWidget;
    column_->setMaximumWidth(oneColumnPage);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(38, 28, 38, 36);
    column->setSpacing(32);
    // The column takes the spare width up to its maximum and stays at the top left; on a wider
    // page the rest remains empty to its right.
    canvasLayout->addWidget(column_, 1, Qt::AlignTop | Qt::AlignLeft);
    canvasLayout->addStretch(0);

    column->addWidget(new PageHeader(
        QStringLiteral("Settings"),
        QStringLiteral("Startup, shortcut, privacy, insertion, account, and diagnostic controls.")));
    // Sections are added in reading order, and that order is the one to keep when a section is
    // inserted.
    sections_ = new SectionColumns(32, 32);
    sections_->addSection(section(QStringLiteral("General"), generalSection()));
    sections_->addSection(section(QStringLiteral("Permissions"), permissionsSection()));
    sections_->addSection(section(QStringLiteral("Context and insertion"), contextSection()));
    account_ = new AccountPanel(*model_);
    // The panel just reports the request. This screen answers it with a dialog, and the deletion
    // begins from that dialog's button.
    connect(account_, &AccountPanel::deletionRequested, this, &SettingsScreen::confirmAccountDeletion);
    sections_->addSection(section(QStringLiteral("Account"), account_));
    sections_->addSection(section(QStringLiteral("Tolvane cloud"), cloudSection()));
    sections_->addSection(section(QStringLiteral("Privacy and recovery"), privacySection()));
    sections_->addSection(section(QStringLiteral("Onboarding"), onboardingSection()));
    // A copy without public pages shows no empty card for them.
    helpCard_ = section(QStringLiteral("Help and legal"), helpSection());
    // The whole section is kept in helpCard_, title included, so that rebuildHelpLinks can hide
    // both together.
    sections_->addSection(helpCard_);
    sections_->addSection(section(QStringLiteral("Diagnostics"), diagnosticsSection()));
    sections_->addSection(
        section(QStringLiteral("Acknowledgements and licenses"), acknowledgementsSection()));
    column->addWidget(sections_);
    column->addStretch(1);
    scroll_->setWidget(canvas);
}

// The choice follows the width of the screen itself: at 1039 the page has one column of at most
// 760, at 1040 it has two within at most 1320. The maximum width and the column count change
// together, since two columns inside 760 would be too narrow for their rows.
void SettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A narrow page holds one column of sections; a wide one two, so that a laptop's window
    // is not half empty.
    const bool two = width() >= twoColumnsFrom;
    column_->setMaximumWidth(two ? twoColumnPage : oneColumnPage);
    sections_->setColumnCount(two ? 2 : 1);
}

// Wraps content in a card under its title and returns the outer widget, so hiding the result hides
// the title as well. The content is taken over by the card's layout, and its size policy is
// replaced here whatever it was before.
QWidget* SettingsScreen::section(const QString& title, QWidget* surfaceContent) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new SectionTitle(title));
    auto [card, rows] = surface();
    // The card keeps its content at the top and so measures it by its size hint alone; content
    // that asks for the height it is given keeps every wrapped line of a long detail.
    surfaceContent->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    rows->addWidget(surfaceContent);
    layout->addWidget(card);
    return widget;
}

// The label is more than a caption: refresh() finds the switch again by it through toggle(), so it
// must equal the entry in the table there and be unique on the page. A label that does not match
// leaves the switch without its stored value.
ToggleSwitch* SettingsScreen::addSwitch(const QString& label, std::function<void(bool)> write) {
    auto* toggle = new ToggleSwitch(label);
    connect(toggle, &ToggleSwitch::clicked, this, [this, write = std::move(write)](bool on) {
        write(on);
        // The setter may have refused (a login item that could not be registered): show what holds.
        refresh();
    });
    switches_.push_back(toggle);
    return toggle;
}

// Each picker is tied to one lane and remembered with it, so refresh() can select the lane's
// current shortcut and shortcutPicker() can find it.
QComboBox* SettingsScreen::addPicker(const QString& label, ShortcutLane lane) {
    auto* picker = new QComboBox;
    picker->setAccessibleName(label);
    picker->setFixedWidth(180);
    for (ModifierShortcut shortcut : shortcutOrder)
        picker->addItem(QString::fromUtf8(shortcutLabel(shortcut).data(),
                                          static_cast<qsizetype>(shortcutLabel(shortcut).size())));
    // QComboBox emits activated when the user picks an item, not when setCurrentIndex is called,
    // so refresh() can move the selection without writing a preference back.
    connect(picker, &QComboBox::activated, this, [this, lane](int index) {
        if (!model_ || index < 0 || index >= shortcutChoices)
            return;
        const ModifierShortcut chosen = shortcutOrder[index];
        // Picking the shortcut the lane already has changes nothing, so the monitor is not set up
        // again for it.
        if (model_->preferences().shortcut(lane) == chosen)
            return;
        // The preference is written first, so that the monitor is configured from the new
        // assignment. The refresh afterwards covers all pickers because, as the note on the page
        // says, taking another lane's key swaps the two: if Everyday holds Control and Ultra is
        // given Control, both pickers have to change.
        model_->preferences().assignShortcut(chosen, lane);
        model_->shortcuts().configureShortcutMonitor();
        refresh();
    });
    pickers_.emplace_back(lane, picker);
    return picker;
}

// The launch switch keeps a plain pointer to the preferences, which belong to the model, so the
// model has to outlive any click on this page.
QWidget* SettingsScreen::generalSection() {
    AppPreferences* preferences = &model_->preferences();
    QVBoxLayout* rows = nullptr;
    auto* content = new QWidget;
    rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(settingRow(QStringLiteral("Launch at login"),
                               QStringLiteral("Register this app with your desktop's autostart."),
                               addSwitch(QStringLiteral("Launch at login"),
                                         [preferences](bool on) { preferences->setLaunchAtLogin(on); })));
    rows->addWidget(divider());
    // The detail starts empty because it names the current polish level; refresh() writes it
    // through everydayDetail_ and does so again when the level changes.
    rows->addWidget(settingRow(QStringLiteral("Everyday shortcut"), QString(),
                               addPicker(QStringLiteral("Everyday shortcut"), ShortcutLane::everyday),
                               &everydayDetail_));
    rows->addWidget(divider());
    rows->addWidget(settingRow(
        QStringLiteral("Ultra polish shortcut"),
        QStringLiteral("Forces Ultra polish for one dictation without changing your everyday setting."),
        addPicker(QStringLiteral("Ultra shortcut"), ShortcutLane::ultra)));
    rows->addWidget(divider());
    rows->addWidget(settingRow(
        QStringLiteral("Edit selection shortcut"),
        QStringLiteral("Select text, hold this key, and speak an instruction such as ‘make this shorter.’"),
        addPicker(QStringLiteral("Edit selection shortcut"), ShortcutLane::voiceEdit)));
    auto* swapNote = new TokenLabel(
        QStringLiteral("If you choose a shortcut already assigned to another mode, Tolvane swaps "
                       "the two. Using that modifier in another keyboard or mouse command ends "
                       "capture safely."),
        Fonts::system(10), Palette::inkTertiary());
    swapNote->setWordWrap(true);
    swapNote->setContentsMargins(0, 0, 0, 12);
    rows->addWidget(swapNote);
    // Starts empty and hidden, and refresh() shows it when there is something to say. It uses the
    // quiet colour because a lane this copy does not serve is no fault, while the note after it,
    // about a key that cannot be pressed, uses the warning colour.
    offNote_ = new TokenLabel(QString(), Fonts::system(10), Palette::inkTertiary());
    offNote_->setWordWrap(true);
    offNote_->setContentsMargins(0, 0, 0, 12);
    offNote_->hide();
    rows->addWidget(offNote_);
    unpressableNote_ = new TokenLabel(QString(), Fonts::system(10), Palette::warningText());
    unpressableNote_->setWordWrap(true);
    unpressableNote_->setContentsMargins(0, 0, 0, 12);
    unpressableNote_->hide();
    rows->addWidget(unpressableNote_);
    rows->addWidget(divider());
    rows->addWidget(fixedValue(QStringLiteral("Microphone route"), QStringLiteral("System default")));
    return content;
}

// Makes one row for each permission, with its present state and an action that requests it. The
// rows are kept by kind so that refresh() can update their state without rebuilding them.
QWidget* SettingsScreen::permissionsSection() {
    struct Row {
        PermissionKind kind;
        const char* title;
        const char* detail;
    };
    const Row rowsTable[] = {
        {PermissionKind::microphone, "Microphone", "Audio capture while dictating."},
        {PermissionKind::accessibility, "Accessibility", "Focused context and direct text insertion."},
        {PermissionKind::inputMonitoring, "Keyboard access", "Global held-shortcut press and release."},
        // Whisper recognises on this computer too: the row names the engine whose permission it is.
        {PermissionKind::speechRecognition, "PocketSphinx speech", "On-device transcription assets."},
    };
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const Row& entry : rowsTable) {
        // Comparing addresses recognises the first entry, so dividers fall between rows and none
        // stands above the first.
        if (&entry != &rowsTable[0])
            rows->addWidget(divider());
        // The callback outlives this function and its table, so it captures a copy of the kind and
        // not a reference to the entry.
        const PermissionKind kind = entry.kind;
        auto* row = new PermissionRow(QString::fromUtf8(entry.title), QString::fromUtf8(entry.detail),
                                      model_->permissions().state(kind), [this, kind] {
                                          if (model_)
                                              requestPermission(*model_, kind);
                                      });
        row->setActionTitle(permissionActionTitle(kind));
        permissionRows_.emplace_back(kind, row);
        rows->addWidget(row);
    }
    return content;
}

// Two switches that write straight to the preferences, followed by fixed descriptions of how
// insertion works. The second switch is labelled "Deferred polish" although its row has a longer
// title; refresh() looks for the switch's label, not the row's title.
QWidget* SettingsScreen::contextSection() {
    AppPreferences* preferences = &model_->preferences();
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(settingRow(
        QStringLiteral("Focused text context"),
        QStringLiteral("Up to 6,000 characters from the focused field; never screenshots or entire windows."),
        addSwitch(QStringLiteral("Focused text context"),
                  [preferences](bool on) { preferences->setIncludeFocusedContext(on); })));
    rows->addWidget(divider());
    rows->addWidget(
        settingRow(QStringLiteral("Polish arrives a moment after your words"),
                   QStringLiteral("Insert speech immediately, then make one verified replacement only if "
                                  "you have not moved or edited the text."),
                   addSwitch(QStringLiteral("Deferred polish"),
                             [preferences](bool on) { preferences->setDeferredPolishEnabled(on); })));
    // Written once when the page is built: the session is either Wayland or not for as long as the
    // program runs, so refresh() leaves these alone.
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("Primary insertion"), QStringLiteral("Accessibility selected-text replacement")},
        {QStringLiteral("Fallback insertion"), settings::fallbackInsertionText(desktopSession().wayland)},
        {QStringLiteral("Focus changed"), QStringLiteral("Save to History; never type automatically")},
    };
    // These are sentences (the fallback names both kinds of window on Wayland): they wrap.
    for (const auto& [label, value] : values) {
        rows->addWidget(divider());
        rows->addWidget(new LabelValueRow(label, value, false));
    }
    return content;
}

// The status is created blank and gets its text and tone in refresh(). The detail is filled at
// once and also kept, so that both can follow the bundle later.
QWidget* SettingsScreen::cloudSection() {
    cloudStatus_ = new StatusLabel(QString(), StatusLabel::Tone::neutral);
    return settingRow(QStringLiteral("Cloud speech and AI Cleanup"), settings::cloudDetail(bundleOf(*model_)),
                      cloudStatus_, &cloudDetail_);
}

QWidget* SettingsScreen::privacySection() {
    AppPreferences* preferences = &model_->preferences();
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Refine and Ultra fall back only where a cloud model could run them at all.
    const QString localOnlyDetail =
        model_->engines().polishServiceConfigured()
            ? QStringLiteral(
                  "Keep everything on this computer. Stops cloud transcription and cloud polish, so Refine "
                  "and Ultra fall back to on-device cleanup.")
            // Told once on this page, under Tolvane cloud.
            : QStringLiteral("Keep everything on this computer.");
    // This switch goes through the engines, where the others call a preference setter directly.
    // The refresh that follows in addSwitch reads the stored preference back, so the switch shows
    // the result.
    rows->addWidget(settingRow(QStringLiteral("Local only"), localOnlyDetail,
                               addSwitch(QStringLiteral("Local only"), [this](bool on) {
                                   if (model_)
                                       model_->engines().setLocalOnly(on);
                               })));
    rows->addWidget(divider());
    rows->addWidget(settingRow(
        QStringLiteral("Learn from repeated corrections"),
        QStringLiteral(
            "Watch only the exact inserted range for a few seconds. A small app-specific correction must "
            "repeat three times before it activates; correction text and context stay encrypted on this "
            "computer."),
        addSwitch(QStringLiteral("Automatic learning"),
                  [preferences](bool on) { preferences->setAutomaticLearningEnabled(on); })));
    rows->addWidget(divider());
    // The value depends on the secret store in use and stays empty until the first refresh().
    transcriptFields_ = new LabelValueRow(QStringLiteral("Transcript fields"), QString(), false);
    rows->addWidget(transcriptFields_);
    rows->addWidget(divider());
    rows->addWidget(fixedValue(QStringLiteral("Successful audio"),
                               QStringLiteral("Memory only · discarded immediately")));
    rows->addWidget(divider());
    rows->addWidget(fixedValue(QStringLiteral("Failed audio"),
                               QStringLiteral("Separate AES-GCM key · purge within 24h")));
    rows->addWidget(divider());
    // The zero is a starting value; refresh() replaces it with the number of recovery items, and
    // the model's change signal for those items keeps it current.
    pendingRecoveries_ = new LabelValueRow(QStringLiteral("Pending recoveries"), QStringLiteral("0"), true);
    rows->addWidget(pendingRecoveries_);
    rows->addWidget(divider());
    rows->addWidget(fixedValue(QStringLiteral("Correction learning"),
                               QStringLiteral("Local only · never synced or uploaded")));
    return content;
}

// The tutorial is restarted with the present time from the model's clock service, not from the
// system directly, so that service must be set when the button is pressed.
QWidget* SettingsScreen::onboardingSection() {
    auto* replay = new StyledButton(ButtonKind::quiet, QStringLiteral("Replay tutorial"));
    connect(replay, &QPushButton::clicked, this, [this] {
        if (model_)
            model_->onboarding().restart(model_->services().wallClock->now());
    });
    return settingRow(
        QStringLiteral("Replay the welcome tutorial"),
        QStringLiteral("Run permissions, setup, and the personal type-versus-speak comparison again."),
        replay);
}

// Makes just an empty row. The buttons come from rebuildHelpLinks, which needs this layout, the
// card around it and the columns to exist already.
QWidget* SettingsScreen::helpSection() {
    auto* row = new QWidget;
    helpRow_ = new QHBoxLayout(row);
    helpRow_->setContentsMargins(0, 12, 0, 12);
    helpRow_->setSpacing(16);
    return row;
}

// Draws the links again when the list differs from the last one drawn. Most refreshes are caused
// by something else, and keeping the same buttons through them preserves focus and hover.
void SettingsScreen::rebuildHelpLinks() {
    const std::vector<settings::Link> links = settings::helpLinks(bundleOf(*model_));
    // The flag matters for a copy with no links: the new list and the initial one are both empty
    // and so equal, and without the flag the first call would return here and leave an empty card
    // on the page. With it, the first call goes on to hide the card and later ones return early.
    if (linksBuilt_ && links == links_)
        return;
    linksBuilt_ = true;
    links_ = links;
    clearLayout(helpRow_);
    for (const settings::Link& link : links_) {
        QPushButton* button = linkButton(link.title, Fonts::system(11, QFont::Medium));
        button->setToolTip(link.url.toDisplayString());
        // The address is copied into the callback, so the button does not depend on the loop
        // variable or on links_ staying as it is.
        connect(button, &QPushButton::clicked, this, [this, url = link.url] { openLink(url); });
        helpRow_->addWidget(button, 0, Qt::AlignVCenter);
    }
    // Pushes the buttons to the left. The stretch is an item of the layout too, so clearLayout
    // removes it and stretches do not pile up from one rebuild to the next.
    helpRow_->addStretch(1);
    // Visibility is settled before the sections are rearranged, so that the columns are worked out
    // with the card in its new state.
    helpCard_->setVisible(!links_.empty());
    sections_->rearrange();
}

// The version and the two model names are kept in members because the bundle or the preferences
// can change them. Target and sandbox are constant for the running program and need no pointer.
QWidget* SettingsScreen::diagnosticsSection() {
    const settings::Diagnostics shown = settings::diagnostics(bundleOf(*model_), model_->preferences());
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    version_ = new LabelValueRow(QStringLiteral("App version"), shown.version, true);
    rows->addWidget(version_);
    rows->addWidget(divider());
    rows->addWidget(fixedValue(QStringLiteral("Target"), shown.target));
    rows->addWidget(divider());
    rows->addWidget(fixedValue(QStringLiteral("Sandbox"), shown.sandbox));
    rows->addWidget(divider());
    speech_ = new LabelValueRow(QStringLiteral("Selected speech"), shown.speech, false);
    rows->addWidget(speech_);
    rows->addWidget(divider());
    cleanup_ = new LabelValueRow(QStringLiteral("Selected cleanup"), shown.cleanup, false);
    rows->addWidget(cleanup_);
    rows->addWidget(divider());
    // An empty place for the update control; rebuildUpdateControl puts either a button or a status
    // label in it.
    auto* holder = new QWidget;
    updateHolder_ = new QHBoxLayout(holder);
    updateHolder_->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(settingRow(
        QStringLiteral("Secure updates"),
        QStringLiteral("Tolvane trusts an update only when it carries Tolvane's own signature."), holder));
    return content;
}

// Swaps the control when the feed becomes configured or stops being so. updateShown_ remembers the
// state last drawn, so a refresh that finds no difference keeps the button, even one that is being
// pressed.
void SettingsScreen::rebuildUpdateControl() {
    const bool configured = DeploymentConfiguration::isUpdateFeedConfigured(bundleOf(*model_));
    if (updateShown_ == configured)
        return;
    updateShown_ = configured;
    clearLayout(updateHolder_);
    if (configured) {
        auto* check = new StyledButton(ButtonKind::quiet, QStringLiteral("Check for Updates…"));
        connect(check, &QPushButton::clicked, this, &SettingsScreen::checkForUpdates);
        updateHolder_->addWidget(check);
    } else {
        updateHolder_->addWidget(
            new StatusLabel(QStringLiteral("Not configured"), StatusLabel::Tone::neutral));
    }
}

// Collects the credits in three steps: the libraries linked into the program, the packages of the
// Whisper runtime, then the libraries bundled with those. The list and the caption stay in
// members, so the sheet opened later shows exactly what the button counted.
QWidget* SettingsScreen::acknowledgementsSection() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Read from the installed environment each time the page is built: a runtime installed
    // or changed since is credited as it now is.
    credits_ = settings::credits();
    // A folder given in the options takes precedence over the runtime's usual one.
    const QString environment = options_.whisperRuntimeFolder.isEmpty() ? ParakeetRuntime::whisperFolder()
                                                                        : options_.whisperRuntimeFolder;
    const std::vector<settings::Link> runtime = settings::whisperRuntimeCredits(environment);
    credits_.insert(credits_.end(), runtime.begin(), runtime.end());
    // No runtime credits is taken to mean that the runtime is not installed: the bundled libraries
    // are then skipped, the caption leaves Whisper out, and the button counts the 19 linked
    // libraries alone. With 20 packages and 5 bundled libraries it would read "Credits and
    // licenses (44)".
    if (!runtime.empty()) {
        const std::vector<settings::Link> bundled = settings::bundledLibraryCredits(environment);
        credits_.insert(credits_.end(), bundled.begin(), bundled.end());
    }
    creditsCaption_ = settings::creditsCaption(!runtime.empty());
    auto* caption =
        new TokenLabel(creditsCaption_, Fonts::style(TextStyle::caption), Palette::inkSecondary());
    caption->setWordWrap(true);
    column->addWidget(caption);
    // Dozens of libraries make a wall of links no page should end in: they open in a sheet of
    // their own, and the page ends where its settings do.
    auto* open = new StyledButton(ButtonKind::quiet, settings::creditsButtonTitle(credits_.size()));
    connect(open, &QPushButton::clicked, this, &SettingsScreen::showCredits);
    column->addWidget(open, 0, Qt::AlignLeft);
    return content;
}

// One sheet at a time: a second press brings the open one to the front. The sheet deletes itself
// when closed, so creditsSheet_ has to read as null from then on for the next press to make a new
// one.
void SettingsScreen::showCredits() {
    if (creditsSheet_) {
        creditsSheet_->raise();
        return;
    }
    auto* sheet = new CreditsSheet(creditsCaption_, credits_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Links in the sheet take the same route as the help links, with the same https check and the
    // same reports when opening fails.
    connect(sheet, &CreditsSheet::linkChosen, this, &SettingsScreen::openLink);
    creditsSheet_ = sheet;
    sheet->open();
}

// Returns null for a lane that has no picker, so callers have to check.
QComboBox* SettingsScreen::shortcutPicker(ShortcutLane lane) const {
    for (const auto& [owner, picker] : pickers_)
        if (owner == lane)
            return picker;
    return nullptr;
}

// Finds a switch by its accessible name and returns null if none matches. refresh() tests for that
// and passes over a missing switch.
ToggleSwitch* SettingsScreen::toggle(const QString& label) const {
    for (ToggleSwitch* candidate : switches_)
        if (candidate->accessibleName() == label)
            return candidate;
    return nullptr;
}

PermissionRow* SettingsScreen::permissionRow(PermissionKind kind) const {
    for (const auto& [owner, row] : permissionRows_)
        if (owner == kind)
            return row;
    return nullptr;
}

// Copies the whole present state into the existing widgets. It can be called at any time after
// build() and any number of times, since each step sets a value outright and none adds to the
// last. Once the model is gone it leaves the page as it was.
void SettingsScreen::refresh() {
    if (!model_)
        return;
    const AppPreferences& preferences = model_->preferences();
    everydayDetail_->setText(settings::everydayShortcutDetail(preferences.cleanupLevel()));
    // An empty note is hidden as well as cleared; its bottom margin would otherwise leave a gap in
    // the card.
    const QString off = settings::offShortcutsNote(*model_);
    offNote_->setText(off);
    offNote_->setVisible(!off.isEmpty());
    const QString unpressable = settings::unpressableShortcutsNote(*model_);
    unpressableNote_->setText(unpressable);
    unpressableNote_->setVisible(!unpressable.isEmpty());
    for (const auto& [lane, picker] : pickers_) {
        // A lane this copy cannot serve listens to no key, and its picker says so (Off, greyed;
        // the note below says why) while the stored choice waits for a copy that can.
        const bool served = !model_->shortcuts().laneOffReason(lane);
        // A served lane set to rightOption selects item 2. The same lane without service selects
        // item 3, Off, and is disabled, while the preference keeps rightOption. A stored value
        // outside shortcutOrder would match no item and leave the selection as it was.
        const ModifierShortcut current = served ? preferences.shortcut(lane) : ModifierShortcut::off;
        for (int index = 0; index < shortcutChoices; ++index)
            if (shortcutOrder[index] == current)
                picker->setCurrentIndex(index);
        picker->setEnabled(served);
    }
    // These names must equal the labels given to addSwitch, letter for letter. A new switch needs
    // a line here, or it will not show its stored value.
    const std::pair<const char*, bool> switchValues[] = {
        {"Launch at login", preferences.launchAtLogin()},
        {"Focused text context", preferences.includeFocusedContext()},
        {"Deferred polish", preferences.deferredPolishEnabled()},
        {"Local only", preferences.localOnly()},
        {"Automatic learning", preferences.automaticLearningEnabled()},
    };
    for (const auto& [label, on] : switchValues)
        if (ToggleSwitch* control = toggle(QString::fromUtf8(label)))
            control->setChecked(on);
    // A copy with no cloud service keeps everything here whatever is stored: the switch shows
    // that, and there is nothing for it to switch.
    if (ToggleSwitch* control = toggle(QStringLiteral("Local only"))) {
        // Comes after the loop on purpose, as it overrides what the loop set for this switch. With
        // Local only stored as off and no polish service, the loop turns the switch off and this
        // turns it on and disables it; with a service, the stored value stands and the switch can
        // be used. The preference itself is not touched.
        const bool cloudReachable = model_->engines().polishServiceConfigured();
        control->setChecked(preferences.localOnly() || !cloudReachable);
        control->setEnabled(cloudReachable);
    }
    // The states are read again from the permission centre, whose change signals lead here, so a
    // permission granted while the page is open shows in its row.
    for (const auto& [kind, row] : permissionRows_)
        row->setState(model_->permissions().state(kind));

    // Status and detail are both derived from the bundle in the same pass, so the pair cannot
    // disagree after a change.
    const settings::Status cloud = settings::cloudStatus(bundleOf(*model_));
    cloudStatus_->setStatus(cloud.text, toneOf(cloud.tone));
    cloudDetail_->setText(settings::cloudDetail(bundleOf(*model_)));
    transcriptFields_->valueLabel()->setText(settings::transcriptFieldsText(model_->secretStoreKind()));
    pendingRecoveries_->valueLabel()->setText(QString::number(model_->localData().recoveryItems().size()));

    rebuildHelpLinks();
    // Worked out afresh because a different model choice or deployment version changes these three
    // texts; the remaining diagnostics are left as they were built.
    const settings::Diagnostics shown = settings::diagnostics(bundleOf(*model_), preferences);
    version_->valueLabel()->setText(shown.version);
    speech_->valueLabel()->setText(shown.speech);
    cleanup_->valueLabel()->setText(shown.cleanup);
    rebuildUpdateControl();
}

// Opens a link from the help row or the credits sheet. An address with any scheme but https is
// dropped without a message. Later failures are reported through the model's startup issue, and
// this function shows nothing itself.
void SettingsScreen::openLink(const QUrl& url) {
    if (!model_ || url.scheme() != QLatin1String("https"))
        return;
    // Holding a share of the browser keeps it alive through the probe and the open, even if the
    // services were to change meanwhile.
    const std::shared_ptr<ExternalBrowser> browser = model_->services().browser;
    if (!browser) {
        model_->setStartupIssue(std::string("No web browser is available to open ") +
                                url.toDisplayString().toStdString() + ".");
        return;
    }
    // Probing first yields the reason why no browser can be used, which says more than the plain
    // failure of open() reported below.
    const Capability capability = browser->probe();
    if (!capability.available) {
        model_->setStartupIssue(capability.reason);
        return;
    }
    if (!browser->open(url))
        model_->setStartupIssue(std::string("The browser did not open ") +
                                url.toDisplayString().toStdString() + ".");
}

void SettingsScreen::checkForUpdates() {
    // The options may supply another controller through a function, which is called at the press
    // and not when the page is built; without one, the shared controller is used.
    UpdateController& updates = options_.updates ? options_.updates() : UpdateController::shared();
    // Asked again at the press: the deployment may have changed since the page was drawn.
    if (!model_ || !DeploymentConfiguration::isUpdateFeedConfigured(bundleOf(*model_)))
        return;
    updates.checkForUpdates();
}

// The dialog is returned unopened and owned by the caller. If a parent is given, the caller must
// release or destroy the dialog before that parent goes, because Qt deletes children with their
// parent and the unique_ptr would then delete it a second time.
std::unique_ptr<AlertDialog> SettingsScreen::makeDeleteConfirmation(QWidget* parent) {
    auto box = std::make_unique<AlertDialog>(settings::deleteTitle, settings::deleteMessage(),
                                             settings::deleteButton, parent);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

// Opens the confirmation, at most one at a time: a further request while it is open is ignored.
// Nothing is deleted unless the destructive button is clicked; closing the dialog any other way
// just ends it.
void SettingsScreen::confirmAccountDeletion() {
    if (confirmation_)
        return;
    // Ownership passes from the unique_ptr to the dialog itself, which deletes itself on closing,
    // or to this screen as its parent, whichever ends first.
    AlertDialog* box = makeDeleteConfirmation(this).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box->destructiveButton(), &QPushButton::clicked, this, [this] {
        // The task gets its own guarded pointer to the model and none to the screen, so a deletion
        // under way does not depend on this page staying open.
        QPointer<AppModel> target(model_);
        TaskHandle::start([target](std::stop_token) { return runDeletion(target); }, "account deletion");
    });
    confirmation_ = box;
    box->open();
}

} // namespace tolvane::ui
