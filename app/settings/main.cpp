// The settings window: the settings a user changes most, shown as the
// settings file holds them and written back to it on "Save", in the user's
// language.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <platform/paths.h>
#include <platform/session_bus.h>

#include "Engine/Shell/UserOptions.h"
#include "Engine/Utils/LanguageTable.h"

namespace {

// Passed to every read and write of the stored options and language, and to
// SelectSettingsLanguage, so the whole window works under this one name.
const char kAppKeyName[] = "Frostmere 3D Screensaver";

// One option's row. The kind of m_pWidget follows m_pOption->m_Kind, and ShownValue relies on this
// to cast the widget.
struct TRow {
  const TUserOption *m_pOption;
  GtkWidget *m_pWidget;
  int m_iShown;  // what the window showed when it opened; -1: chosen by the program
};

// Lives on main's stack for the whole of gtk_main, because the Save and Cancel handlers get its
// address.
struct TSettingsWindow {
  GtkWidget *m_pWindow = nullptr;
  std::vector<TRow> m_Rows;
  GtkWidget *m_pLanguage = nullptr;  // the languages in GetUserLanguages' order
  // Index in GetUserLanguages of the stored language. It stays 0 when the stored language is not
  // in the list, so the first entry is shown and counts as unchanged.
  int m_iLanguageShown = 0;
};

// The text in the user's language, for the toolkit.
std::string SettingsText(const char *text) { return TranslateSettingsText(GlobalLanguageTable, text); }

// Reads a row's control in the same scale as m_iShown. For a choice, the first entry maps to -1
// and the others to 0 to 4; for example, active index 3 gives 2. A check box gives 1 when checked.
int ShownValue(const TRow &row) {
  switch (row.m_pOption->m_Kind) {
    case TUserOption::Choice:
      return gtk_combo_box_get_active(GTK_COMBO_BOX(row.m_pWidget)) - 1;
    case TUserOption::Off:
      return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(row.m_pWidget)) ? 1 : 0;
    case TUserOption::Percent:
      return static_cast<int>(gtk_range_get_value(GTK_RANGE(row.m_pWidget)));
  }
  return 0;
}

// Handler of the slider's format-value signal. It returns a newly allocated label, which the
// toolkit frees; 75 becomes "75 %".
gchar *FormatPercent(GtkScale *, gdouble value, gpointer) {
  return g_strdup_printf("%d %%", static_cast<int>(value));
}

// Only what the user changed is written: values the file does not hold stay
// the program's own choice.
void OnSave(GtkWidget *, gpointer data) {
  auto *w = static_cast<TSettingsWindow *>(data);
  std::map<std::string, int> values;
  std::vector<std::string> cleared;
  for (const TRow &row : w->m_Rows) {
    int value = ShownValue(row);
    // Rows left as they opened are skipped. A stored value the window had to clamp therefore stays
    // in the file unless the user moves its control.
    if (value == row.m_iShown) continue;
    // Only a choice can give -1: its setting is removed from the file so the program chooses
    // again. Other values are turned back into the form the file stores.
    if (value < 0)
      cleared.push_back(row.m_pOption->m_pSetting);
    else
      values[row.m_pOption->m_pSetting] = UserOptionStoredValue(*row.m_pOption, value);
  }
  const int language = gtk_combo_box_get_active(GTK_COMBO_BOX(w->m_pLanguage));
  // The combo returns -1 when no entry is active, and that is never written.
  const bool languageChanged = language >= 0 && language != w->m_iLanguageShown;
  // Options are written first. If that fails, the language is not tried; if only the language
  // fails, the options stay written.
  if (!WriteUserOptionValues(kAppKeyName, values, cleared) ||
      (languageChanged &&
       !WriteUserLanguage(kAppKeyName, GetUserLanguages()[static_cast<size_t>(language)]))) {
    // The window stays open after this error, so the user can try again or cancel.
    GtkWidget *box = gtk_message_dialog_new(GTK_WINDOW(w->m_pWindow), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_CLOSE, "%s",
                                            SettingsText("The settings cannot be saved.").c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(box), "%s",
        SettingsText("The settings file cannot be written; see the messages on the terminal.").c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return;
  }
  // Destroying the window emits destroy, and that ends gtk_main.
  gtk_widget_destroy(w->m_pWindow);
}

// Closes without writing anything; destroy then ends gtk_main, as after Save.
void OnCancel(GtkWidget *, gpointer data) { gtk_widget_destroy(static_cast<TSettingsWindow *>(data)->m_pWindow); }

// Escape closes the window as Cancel does, and returning TRUE stops the key there. Returning FALSE
// passes any other key on to the focused control.
gboolean OnKey(GtkWidget *window, GdkEventKey *event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  gtk_widget_destroy(window);
  return TRUE;
}

// Makes the control for one option, already set to shown, in the scale ShownValue reads back.
GtkWidget *MakeRowWidget(const TUserOption &option, int shown) {
  switch (option.m_Kind) {
    case TUserOption::Choice: {
      const std::string names[] = {SettingsText("Chosen from the graphics adapter"),
                                   SettingsText("0 (fastest)"),
                                   "1",
                                   "2",
                                   "3",
                                   SettingsText("4 (best)")};
      GtkWidget *combo = gtk_combo_box_text_new();
      for (const std::string &name : names)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), name.c_str());
      // Index shown + 1 puts -1 on the first entry and 0 to 4 on the numbered entries.
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), shown + 1);
      return combo;
    }
    case TUserOption::Off: {
      GtkWidget *check = gtk_check_button_new_with_mnemonic(SettingsText(option.m_pLabel).c_str());
      // Any non-zero shown value checks the box.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), shown != 0);
      return check;
    }
    case TUserOption::Percent: {
      // The bounds come from the option. The arrow keys step by 1, Page Up and Page Down step by
      // 10, and no decimals are shown.
      GtkWidget *scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, option.m_iMin, option.m_iMax, 1);
      gtk_range_set_increments(GTK_RANGE(scale), 1, 10);
      gtk_range_set_value(GTK_RANGE(scale), shown);
      gtk_scale_set_digits(GTK_SCALE(scale), 0);
      gtk_scale_set_value_pos(GTK_SCALE(scale), GTK_POS_RIGHT);
      gtk_widget_set_size_request(scale, 260, -1);
      gtk_widget_set_hexpand(scale, TRUE);
      g_signal_connect(scale, "format-value", G_CALLBACK(FormatPercent), nullptr);
      return scale;
    }
  }
  return nullptr;
}

// What the window shows for an option: the stored value brought into its
// range, else the program's default (-1 for a choice it makes itself).
int InitialValue(const TUserOption &option, const std::map<std::string, int> &stored) {
  auto it = stored.find(option.m_pSetting);
  if (it == stored.end()) return UserOptionShownValue(option, option.m_iDefault);
  // A stored value is converted and then clamped into the option's range, while the default is
  // only converted. For a range of 0 to 100, a stored value that converts to 120 shows as 100.
  int shown = UserOptionShownValue(option, it->second);
  return std::clamp(shown, option.m_iMin, option.m_iMax);
}

void BuildWindow(TSettingsWindow &w) {
  w.m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.m_pWindow), SettingsText("Frostmere Settings").c_str());
  gtk_window_set_icon_name(GTK_WINDOW(w.m_pWindow), "frostmere");
  gtk_window_set_resizable(GTK_WINDOW(w.m_pWindow), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(w.m_pWindow), 12);
  // Every way of closing (Save, Cancel, Escape or the title bar) destroys the window, and this
  // connection then ends the main loop.
  g_signal_connect(w.m_pWindow, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(w.m_pWindow, "key-press-event", G_CALLBACK(OnKey), nullptr);

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_add(GTK_CONTAINER(w.m_pWindow), box);
  GtkWidget *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 0);

  std::map<std::string, int> stored = ReadUserOptionValues(kAppKeyName);
  int line = 0;
  for (const TUserOption &option : GetUserOptions()) {
    int shown = InitialValue(option, stored);
    GtkWidget *widget = MakeRowWidget(option, shown);
    // A check box carries its own label, so it spans both columns. Other controls get a label in
    // column 0 whose mnemonic focuses them.
    if (option.m_Kind == TUserOption::Off) {
      gtk_grid_attach(GTK_GRID(grid), widget, 0, line, 2, 1);
    } else {
      GtkWidget *label = gtk_label_new_with_mnemonic(SettingsText(option.m_pLabel).c_str());
      gtk_label_set_mnemonic_widget(GTK_LABEL(label), widget);
      gtk_widget_set_halign(label, GTK_ALIGN_START);
      gtk_grid_attach(GTK_GRID(grid), label, 0, line, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), widget, 1, line, 1, 1);
    }
    // m_iShown keeps the opening value for OnSave's comparison.
    w.m_Rows.push_back(TRow{&option, widget, shown});
    ++line;
  }

  // The language of the program and of this window, each by its own name.
  w.m_pLanguage = gtk_combo_box_text_new();
  const std::string current = ReadUserLanguage(kAppKeyName);
  const std::vector<std::string> &languages = GetUserLanguages();
  for (size_t i = 0; i < languages.size(); ++i) {
    // An entry without a name in the table is listed by the string GetUserLanguages gives.
    std::string name = GlobalLanguageTable.GetLanguageName(languages[i].c_str());
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w.m_pLanguage),
                                   name.empty() ? languages[i].c_str() : name.c_str());
    if (languages[i] == current) w.m_iLanguageShown = static_cast<int>(i);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(w.m_pLanguage), w.m_iLanguageShown);
  GtkWidget *languageLabel = gtk_label_new_with_mnemonic(SettingsText("Lan_guage").c_str());
  gtk_label_set_mnemonic_widget(GTK_LABEL(languageLabel), w.m_pLanguage);
  gtk_widget_set_halign(languageLabel, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), languageLabel, 0, line, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), w.m_pLanguage, 1, line, 1, 1);

  GtkWidget *note = gtk_label_new(
      SettingsText("The settings apply from the next start of the screensaver or the wallpaper.").c_str());
  gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
  gtk_label_set_xalign(GTK_LABEL(note), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);

  GtkWidget *buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  GtkWidget *cancel = gtk_button_new_with_mnemonic(SettingsText("_Cancel").c_str());
  GtkWidget *save = gtk_button_new_with_mnemonic(SettingsText("_Save").c_str());
  g_signal_connect(cancel, "clicked", G_CALLBACK(OnCancel), &w);
  g_signal_connect(save, "clicked", G_CALLBACK(OnSave), &w);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  gtk_container_add(GTK_CONTAINER(buttons), save);
  // Save becomes the window's default, so Enter in a control that activates the default saves. The
  // button must be allowed to become default before it is set.
  gtk_widget_set_can_default(save, TRUE);
  gtk_window_set_default(GTK_WINDOW(w.m_pWindow), save);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
}

}  // namespace

int main(int argc, char **argv) {
  // Settled before anything reads the user folders, including the check below and the toolkit.
  PlatformSettleUserDirsEnvironment();
  // Without a session bus, the toolkit's accessibility bridge may not start one.
  PlatformNoBusAutolaunch();
  // Checked before the toolkit starts, so a problem with the user folders ends with a message and
  // no window.
  const std::string homeProblem = PlatformUserDirsProblem();
  if (!homeProblem.empty()) {
    std::fprintf(stderr, "frostmere-settings: %s\n", homeProblem.c_str());
    return 1;
  }
  // gtk_init_check reports a display that cannot be opened instead of exiting, which lets this
  // message be printed.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "frostmere-settings: the display cannot be opened (is DISPLAY set?)\n");
    return 1;
  }
  // The language is chosen before the window is built, because every label is translated as it is
  // made.
  SelectSettingsLanguage(GlobalLanguageTable, kAppKeyName);
  TSettingsWindow window;
  BuildWindow(window);
  gtk_widget_show_all(window.m_pWindow);
  // Runs until the window is destroyed. The exit code is 0 whether the user saved or cancelled.
  gtk_main();
  return 0;
}
