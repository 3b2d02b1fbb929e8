"""The jobs of bench/compare.py, one module per concern."""
