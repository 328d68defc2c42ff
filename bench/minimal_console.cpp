// The floor for a probe run: a console program that starts and ends.
int main()
{
    return 0;
}
