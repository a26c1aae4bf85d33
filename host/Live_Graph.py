"""Stand-in for the host's live statistics window (minimal)."""


class LiveGraph:
    def __init__(self, title, name, icon, initial_balance):
        self.title, self.name, self.icon, self.initial_balance = title, name, icon, initial_balance

    def update_graph(self, name, xs, ys, stake):
        pass

    def keep_alive(self):
        pass

    def run(self):
        pass
