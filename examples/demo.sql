-- The demo's script: a table, rows, a query, a stored procedure with an output parameter.
CREATE TABLE fruit (id INT PRIMARY KEY, name NVARCHAR(40) NOT NULL, price DECIMAL(6,2) NULL)
INSERT INTO fruit VALUES (1, N'apple', 0.50), (2, N'pear', 0.75), (3, N'quince', NULL)
GO
SELECT id, name, price FROM fruit ORDER BY id
PRINT 'Fruit listed.'
GO
CREATE PROCEDURE fruit_from @min DECIMAL(6,2), @n INT OUTPUT AS
BEGIN
  SELECT @n = COUNT(*) FROM fruit WHERE price >= @min
END
GO
DECLARE @n INT
EXEC fruit_from 0.60, @n OUTPUT
SELECT @n AS priced_from_60_cents
GO
