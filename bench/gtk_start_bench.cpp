// The reference of bench/forward.sh: a bare GTK start (the display opened with GTK, then the end).
#include <gtk/gtk.h>

int main(int argc, char** argv) { return gtk_init_check(&argc, &argv) ? 0 : 1; }
