// The configuration file TALLIVER.CFG: decimal numbers, port, speed index, send mode and the
// classic link setting. A reader stops after the numbers it knows, so a copy that knows three
// reads a file of four, and a file of three leaves the fourth at its default.
#include "common/config.h"

#include "common/app.h"
#include "layer/dos.h"
#include "layer/layer.h"

#include <cstdio>
#include <cstring>

static const char config_name[] = "TALLIVER.CFG";
// Room for the directory in the save question on row 4 from column 1: the question, the
// backslash, the name and "? (Y/N) " take 48 of the 78 columns inside the screen's edge.
static constexpr size_t SAVE_DIR_FIELD = 30;

// path = dir, a backslash unless dir already ends in one (or in a slash or colon), then name.
// Returns 0 when the result does not fit the 64-byte path buffer.
static int16_t join_path(char *path, const char *dir, size_t dir_len, const char *name) {
    char last = dir_len ? dir[dir_len - 1] : 0;
    size_t sep = (last == '\\' || last == '/' || last == ':') ? 0 : 1;
    size_t name_len = strlen(name);
    if (dir_len + sep + name_len > 63) return 0;
    memcpy(path, dir, dir_len);
    if (sep) path[dir_len] = '\\';
    memcpy(path + dir_len + sep, name, name_len + 1);
    return 1;
}

static bool exists(const char *path) {
    uint16_t attrib;
    return dos_get_attributes(path, &attrib) == 0;
}

// The full path of name in the current directory or the first PATH directory holding it;
// empty when there is none. Entries too long for the path buffer are skipped.
static void search_path(const char *name, char *path) {
    path[0] = 0;
    if (exists(name)) {
        char dir[64];
        if (dos_get_current_dir(dir, int16_t(sizeof dir)) == 0 &&
            join_path(path, dir, strlen(dir), name))
            return;
        path[0] = 0;
    }
    const char *entry = dos_getenv("PATH");
    while (entry && *entry) {
        const char *end = strchr(entry, ';');
        size_t len = end ? size_t(end - entry) : strlen(entry);
        if (len > 0 && join_path(path, entry, len, name) && exists(path)) return;
        path[0] = 0;
        entry = end ? end + 1 : nullptr;
    }
}

FILE *open_config(const char *name) {
    FILE *f = dos_fopen(name, "r");
    if (f) return f;
    char path[64];
    search_path(name, path);
    if (path[0] == 0) return nullptr;
    return dos_fopen(path, "r");
}

// A hand-edited file may hold any numbers; each one outside its range takes its default, so no
// table or port is ever indexed outside its bounds.
static int16_t in_range(long value, int16_t last, int16_t fallback) {
    return (value >= 0 && value <= last) ? int16_t(value) : fallback;
}

void load_config() {
    FILE *f = open_config(config_name);
    if (!f) return;
    int16_t *const fields[4] = {&settings.port, &settings.speed, &settings.send_mode,
                                &settings.classic};
    const int16_t last[4] = {3, int16_t(speed_count - 1), 2, 1};
    const int16_t fallback[4] = {0, 3, 2, 0};
    for (int i = 0; i < 4; i++) {
        long value;
        if (fscanf(f, "%ld", &value) != 1) break; // this value and the ones after it stay
        *fields[i] = in_range(value, last[i], fallback[i]);
    }
    fclose(f);
}

void save_config() {
    clear_work_areas();
    draw_header();
    con_goto(4, 1);
    // The question stays on its row: the directory of the settings line, cut again where the
    // longest one would run past the frame.
    char dir[sizeof current_dir];
    fit_dir(current_dir, dir, SAVE_DIR_FIELD);
    printf("Save configuration in file %s", dir);
    size_t len = strlen(dir);
    if (len == 0 || dir[len - 1] != '\\') printf("\\");
    printf("%s", config_name);
    if (!ask_yes_no()) return;
    con_goto(10, 1);
    // Binary, with the CR LF written out: the same bytes on every host, whatever line end its
    // text files use, so one file serves both editions and the DOS program.
    FILE *f = dos_fopen(config_name, "wb");
    if (f) {
        fprintf(f, "%d\r\n%d\r\n%d\r\n%d\r\n", settings.port, settings.speed, settings.send_mode,
                settings.classic);
        fclose(f);
        printf("Configuration file written.");
    } else {
        show_error("Can't open file");
    }
    wait_any_key();
}
