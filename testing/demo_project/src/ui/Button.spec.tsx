import { Button } from "./button";

test("renders", () => {
  expect(Button).toBeDefined();
});
