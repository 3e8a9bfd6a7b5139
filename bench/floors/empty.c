/* The cheapest process: starts, links only the C library, ends. */
int main(void) { return 0; }
