// Directory listing and change of directory.
#pragma once

#include <cstdint>

void show_directory();   // the "D" command
void change_directory(); // the "G" command
void list_directory(const char *pattern, uint16_t attribute);
void sort_names(char (*table)[13], int16_t count);
void show_columns(char (*table)[13], int16_t count);
void show_name(int16_t column, int16_t row, const char *text);
