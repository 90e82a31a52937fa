// The "D" and "G" commands: a sorted listing in columns inside a frame, and the change of
// directory and drive.
#include "directory/directory.h"

#include "common/app.h"
#include "common/prompts.h"
#include "layer/dos.h"
#include "layer/layer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

static constexpr int16_t list_origin_row = 5; // screen row of the first listed name
static constexpr int16_t list_origin_col = 8; // screen column of the first listed name

static constexpr int16_t TABLE_SLOTS = 101; // one more than are listed, to tell "more than 100"
static constexpr int16_t MAX_LISTED = 100;
static constexpr int16_t NAME_SIZE = 13; // 8.3 name and its NUL
static constexpr int16_t MAX_ROWS = 15;

static int16_t name_width; // column width of the listing on display

void show_directory() {
    con_frame(5, 10, 8, 70, 2);
    con_goto(6, 12);
    con_puts("Enter Directory wildcard:");
    con_goto(7, 12);
    int16_t entered = line_edit(name_buffer, 57);
    con_clear_box(5, 10, 8, 70);
    if (!entered) return;
    list_directory(name_buffer[0] ? name_buffer : "*.*", 0);
    wait_any_key();
}

enum : int16_t { NO_DRIVE_NAMED = 0, DRIVE_SELECTED = 1, DRIVE_MISSING = 2 };

// "X:" at the start of text selects drive X, if there is one.
static int16_t select_named_drive(const char *text) {
    if (text[0] < 'A' || text[0] > 'Z' || text[1] != ':') return NO_DRIVE_NAMED;
    int16_t drive = static_cast<int16_t>(text[0] - 'A'); // 0Eh counts A as drive 0
    if (!dos_drive_exists(drive)) return DRIVE_MISSING;
    dos_set_drive(drive);
    return DRIVE_SELECTED;
}

// Why "G" changed nothing, on row 2 in the form of every failed file operation; the key that
// dismisses it returns to the menu.
static void report_change_failure(const char *text) {
    con_clear_box(2, 1, 2, 78);
    con_goto(2, 3);
    show_error(text);
    wait_any_key();
}

void change_directory() {
    list_directory("*", DOS_ATTR_DIRECTORY);
    con_frame(5, 40, 8, 70, 2);
    con_goto(6, 42);
    con_puts("Enter Subdirectory name:");
    con_goto(7, 42);
    line_edit(name_buffer, 27); // ESC leaves the text empty: nothing changes
    for (char *p = name_buffer; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (name_buffer[0] == 0) return;
    current_dir[0] = 0; // the settings line reads the directory again
    int16_t drive = select_named_drive(name_buffer);
    if (drive == DRIVE_MISSING) {
        char text[8] = "Drive ?";
        text[6] = name_buffer[0];
        errno = ENODEV;
        report_change_failure(text);
        return;
    }
    // A drive alone: selecting it was the whole change (DOS has no directory "X:" to enter).
    if (drive == DRIVE_SELECTED && name_buffer[2] == 0) return;
    if (dos_change_dir(name_buffer) != 0) report_change_failure(name_buffer);
}

// Keeps what the listing shows: "." never, and for directories only plain ones (no read-only,
// hidden, system or archive bit).
static int16_t keep_entry(const dos_find_data *dta, uint16_t attribute) {
    if (strcmp(dta->name, ".") == 0) return 0;
    return attribute != DOS_ATTR_DIRECTORY || dta->attrib == DOS_ATTR_DIRECTORY;
}

// Fills table from a search that has found its first entry; the count kept, at most 101.
static int16_t collect_names(char (*table)[NAME_SIZE], dos_find_data *dta, uint16_t attribute) {
    int16_t count = 0;
    do {
        if (!keep_entry(dta, attribute)) continue;
        memcpy(table[count], dta->name, NAME_SIZE - 1); // the zeroed slot keeps its last NUL
        count++;
    } while (count < TABLE_SLOTS && dos_find_next(dta) == 0);
    return count;
}

void list_directory(const char *pattern, uint16_t attribute) {
    con_goto(list_origin_row, list_origin_col);
    char(*table)[NAME_SIZE] = static_cast<char(*)[NAME_SIZE]>(calloc(TABLE_SLOTS, NAME_SIZE));
    if (!table) return;
    dos_find_data dta;
    if (dos_find_first(pattern, attribute, &dta) != 0) {
        if (attribute != DOS_ATTR_DIRECTORY) con_puts("\nNo files found.");
        free(table);
        return;
    }
    int16_t count = collect_names(table, &dta, attribute);
    if (count > MAX_LISTED) {
        con_goto(list_origin_row, list_origin_col);
        con_puts("More than 100 files.");
    } else if (count > 0) {
        sort_names(table, count);
        show_columns(table, count);
    }
    free(table);
}

// Exchange sort by byte value; each pass stops where the previous one made its last swap.
void sort_names(char (*table)[13], int16_t count) {
    int16_t end = static_cast<int16_t>(count - 1); // last index the next pass looks at
    int16_t swapped = 1;
    while (swapped) {
        swapped = 0;
        int16_t last = 0;
        for (int16_t i = 0; i < end; i++) {
            if (strcmp(table[i], table[i + 1]) <= 0) continue;
            char held[NAME_SIZE];
            memcpy(held, table[i], NAME_SIZE);
            memcpy(table[i], table[i + 1], NAME_SIZE);
            memcpy(table[i + 1], held, NAME_SIZE);
            swapped = 1;
            last = i;
        }
        end = last;
    }
}

// Names are sorted in upper case as DOS gives them but shown in lower case.
static void lower_copy(char *to, const char *from) {
    int16_t i = 0;
    for (; from[i] && i < NAME_SIZE - 1; i++)
        to[i] =
            (from[i] >= 'A' && from[i] <= 'Z') ? static_cast<char>(from[i] - 'A' + 'a') : from[i];
    to[i] = 0;
}

// Names run down each column, then on to the next; the last column may be shorter. A listing
// wider than the screen keeps its layout and is cut off at the right edge.
void show_columns(char (*table)[13], int16_t count) {
    int16_t longest = 0;
    for (int16_t i = 0; i < count; i++) {
        int16_t len = static_cast<int16_t>(strlen(table[i]));
        if (len > longest) longest = len;
    }
    name_width = static_cast<int16_t>(longest + 2);
    int16_t rows = count < MAX_ROWS ? count : MAX_ROWS;
    int16_t columns = static_cast<int16_t>((count + rows - 1) / rows);
    con_frame(list_origin_row - 1, list_origin_col - 2,
              static_cast<int16_t>(list_origin_row + rows),
              static_cast<int16_t>(list_origin_col + name_width * columns), 2);
    con_goto(list_origin_row, list_origin_col);
    for (int16_t r = 0; r < rows; r++) {
        for (int16_t c = 0; c * rows + r < count; c++) {
            char name[NAME_SIZE];
            lower_copy(name, table[c * rows + r]);
            show_name(c, r, name);
        }
    }
}

void show_name(int16_t column, int16_t row, const char *text) {
    con_goto(static_cast<int16_t>(list_origin_row + row),
             static_cast<int16_t>(list_origin_col + column * name_width));
    con_puts_stay(text);
    con_putc(CTL_NORMAL);
}
